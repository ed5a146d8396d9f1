// The Quorvane control as a component object: the dual interface _Quorvane under its current
// and earlier identifiers, the dual interface IQuorvaneSendStatus beside it, event connections
// under the current and earlier identifiers of __Quorvane, and com::IQvControl, through which
// a container sites it and drives its lifecycle.
#pragma once

#include <memory>

#include "control/component/ids.h"
#include "control/component/quorvane_table.h"
#include "control/quorvane.h"
#include "platform/com/class_factory.h"
#include "platform/com/connection_point.h"
#include "platform/com/container.h"
#include "platform/com/dual.h"

namespace qv::control::component {

class I_Quorvane : public com::IDispatch {
 public:
  using Base = com::IDispatch;
  static constexpr com::Guid kIid = kQuorvaneIid;

 protected:
  ~I_Quorvane() = default;
};

class IQuorvaneSendStatus : public com::IDispatch {
 public:
  using Base = com::IDispatch;
  static constexpr com::Guid kIid = kSendStatusIid;

 protected:
  ~IQuorvaneSendStatus() = default;
};

class QuorvaneObject;
// IDispatch's slots, then one slot per row of the interface's table. Each interface has its
// own Invoke, which answers only the members of its own table.
using QuorvaneDual = com::DualImpl<QuorvaneObject, kQuorvaneTable, I_Quorvane>;
using SendStatusDual = com::DualImpl<QuorvaneObject, kSendStatusTable, IQuorvaneSendStatus>;

class QuorvaneObject final
    : public com::ComObject<QuorvaneDual, SendStatusDual, com::IConnectionPointContainer,
                            com::IQvControl> {
 public:
  // Initialises the control; creation fails when its window tree cannot be built.
  static com::HResult create(const com::Guid& iid, void** out);

  QuorvaneObject();
  ~QuorvaneObject() override;

  // What the members act on; none after Close, when the control's windows are gone.
  Quorvane* memberTarget() { return closed_ ? nullptr : control_.get(); }

  com::HResult QueryInterface(const com::Guid& iid, void** out) override;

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
