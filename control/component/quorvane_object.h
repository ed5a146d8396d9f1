// The Quorvane control as a component object: the dual interface _Quorvane under its current
// and earlier identifiers, event connections under the current and earlier identifiers of
// __Quorvane, and com::IQvControl, through which a container sites it and drives its lifecycle.
#pragma once

#include <memory>

#include "control/component/ids.h"
#include "control/quorvane.h"
#include "platform/com/class_factory.h"
#include "platform/com/connection_point.h"
#include "platform/com/container.h"
#include "platform/com/dispatch.h"

namespace qv::control::component {

class I_Quorvane : public com::IDispatch {
 public:
  using Base = com::IDispatch;
  static constexpr com::Guid kIid = kQuorvaneIid;

 protected:
  ~I_Quorvane() = default;
};

class QuorvaneObject final
    : public com::ComObject<com::DispatchImpl<QuorvaneObject, I_Quorvane>,
                            com::IConnectionPointContainer, com::IQvControl> {
 public:
  using Dispatch = com::DispatchImpl<QuorvaneObject, I_Quorvane>;

  // Initialises the control; creation fails when its window tree cannot be built.
  static com::HResult create(const com::Guid& iid, void** out);

  QuorvaneObject();
  ~QuorvaneObject() override;

  static const com::DispatchTable<QuorvaneObject>& dispatchTable();
  Quorvane& control() { return *control_; }

  com::HResult QueryInterface(const com::Guid& iid, void** out) override;
  // Holds the object alive while a member runs: a sink may drop the container's last
  // reference from inside an event.
  com::HResult Invoke(com::DispId id, const com::Guid& iid, std::uint32_t lcid, std::uint16_t flags,
                      com::DispParams* params, com::Variant* result, com::ExcepInfo* excep,
                      std::uint32_t* argErr) override;

  com::HResult EnumConnectionPoints(void** enumerator) override;
  com::HResult FindConnectionPoint(const com::Guid& iid, com::IConnectionPoint** point) override;

  com::HResult SetSite(com::IQvControlSite* site, std::int32_t parentWindow) override;
  com::HResult InitNew() override;
  com::HResult Load(com::IQvPropertyBag* bag) override;
  com::HResult Show() override;
  com::HResult Save(com::IQvPropertyBag* bag) override;
  com::HResult AmbientChanged(const char16_t* name) override;
  com::HResult GetWindow(std::int32_t* hwnd) override;
  com::HResult Close() override;

 private:
  class Site;
  template <class Step>
  com::HResult lifecycleStep(Step&& step);

  // The site refers to the events, and the control to the site.
  com::EventSource events_;
  std::unique_ptr<Site> site_;
  std::unique_ptr<Quorvane> control_;
  bool loaded_ = false;
  bool closed_ = false;
  com::ModuleObject alive_;
};

}  // namespace qv::control::component
