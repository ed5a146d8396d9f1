// The container's half of the component ABI for one sited control: the property bag it
// hands the control, the site the control asks for its ambients and extender, and the sink
// its events reach. Each reports to a SiteOwner. A control may keep its references after its
// form has gone, so the owner detaches them before it goes.
#pragma once

#include <string>
#include <string_view>

#include <QVariantList>

#include "platform/com/container.h"
#include "platform/com/dispatch.h"
#include "platform/host/property_bag.h"

namespace qv::qt {

class SiteOwner {
 public:
  virtual std::u16string ambientDisplayName() const = 0;
  virtual bool ambientUserMode() const = 0;
  virtual void extenderVisible(bool visible) = 0;
  virtual void propertyChanged(std::u16string_view name) = 0;
  virtual void eventRaised(com::DispId id, const QVariantList& args) = 0;

 protected:
  ~SiteOwner() = default;
};

// A bag that stores what it is given: the control has already left out values equal to
// their defaults, and this bag must not apply a default of its own.
class BagObject final : public com::ComObject<com::IQvPropertyBag> {
 public:
  BagObject() = default;
  explicit BagObject(host::PropertyBag bag) : bag_(std::move(bag)) {}

  const host::PropertyBag& bag() const { return bag_; }

  com::HResult Read(const char16_t* name, com::BSTR* value) override;
  com::HResult Write(const char16_t* name, const char16_t* value) override;
  com::HResult GetCount(std::uint32_t* count) override;
  com::HResult GetEntry(std::uint32_t index, com::BSTR* name, com::BSTR* value) override;

 private:
  host::PropertyBag bag_;
};

class SiteObject final : public com::ComObject<com::IQvControlSite> {
 public:
  explicit SiteObject(SiteOwner* owner) : owner_(owner) {}
  void detach() { owner_ = nullptr; }

  com::HResult GetAmbientDisplayName(com::BSTR* name) override;
  com::HResult GetAmbientUserMode(com::VariantBool* userMode) override;
  com::HResult SetExtenderProperty(const char16_t* name, com::VariantBool value) override;
  com::HResult OnPropertyChanged(const char16_t* name) override;

 private:
  SiteOwner* owner_;
};

// Answers the event interface it is made for, as a source hands events to whatever answers
// its event identifier with IDispatch.
class EventSink final : public com::ComObject<com::IDispatch> {
 public:
  EventSink(SiteOwner* owner, const com::Guid& eventIid) : owner_(owner), eventIid_(eventIid) {}
  void detach() { owner_ = nullptr; }

  com::HResult QueryInterface(const com::Guid& iid, void** out) override;
  com::HResult GetTypeInfoCount(std::uint32_t* count) override;
  com::HResult GetTypeInfo(std::uint32_t, std::uint32_t, void** typeInfo) override;
  com::HResult GetIDsOfNames(const com::Guid&, const char16_t* const*, std::uint32_t count,
                             std::uint32_t, com::DispId* ids) override;
  com::HResult Invoke(com::DispId id, const com::Guid&, std::uint32_t, std::uint16_t,
                      com::DispParams* params, com::Variant* result, com::ExcepInfo*,
                      std::uint32_t*) override;

 private:
  SiteOwner* owner_;
  com::Guid eventIid_;
};

}  // namespace qv::qt
