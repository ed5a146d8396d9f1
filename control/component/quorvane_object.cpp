#include "control/component/quorvane_object.h"

#include <vector>

#include "control/component/module_lifetime.h"
#include "platform/host/host_error.h"

namespace qv::control::component {

using namespace com;

namespace {

std::u16string takeString(BSTR text) {
  return Bstr::adopt(text).str();
}

// The run time's bag drops a value equal to the default it is written with; a default that
// differs from the value keeps every stored value, the empty one included.
void storeExactly(host::PropertyBag& bag, std::u16string_view name, std::u16string_view value) {
  bag.write(name, value, value.empty() ? std::u16string_view(u"\x1") : std::u16string_view());
}

}  // namespace

// The run time's view of the container: ambient questions and the extender go to the
// container's site when it gave one, events go to every connected sink.
class QuorvaneObject::Site final : public host::ContainerSite {
 public:
  explicit Site(EventSource& events) : events_(events) {}

  void setContainer(com::IQvControlSite* container) {
    container_ = ComPtr<com::IQvControlSite>(container);
  }

  std::u16string ambientDisplayName() override {
    BSTR name = nullptr;
    if (container_ && SUCCEEDED(container_->GetAmbientDisplayName(&name))) {
      return takeString(name);
    }
    sysFreeString(name);
    return {};
  }
  bool ambientUserMode() override {
    VariantBool mode = VARIANT_TRUE;
    if (container_ && FAILED(container_->GetAmbientUserMode(&mode))) {
      return true;
    }
    return mode != VARIANT_FALSE;
  }
  void setExtenderProperty(std::u16string_view name, bool value) override {
    if (container_) {
      container_->SetExtenderProperty(std::u16string(name).c_str(),
                                      value ? VARIANT_TRUE : VARIANT_FALSE);
    }
  }
  void propertyChanged(std::u16string_view name) override {
    if (container_) {
      container_->OnPropertyChanged(std::u16string(name).c_str());
    }
  }
  void raiseEvent(int32_t dispid, std::u16string_view,
                  std::span<const std::u16string> args) override {
    std::vector<Variant> values;
    values.reserve(args.size());
    for (const std::u16string& arg : args) {
      values.push_back(Variant::fromString(arg));
    }
    events_.fire(dispid, values);
  }

 private:
  EventSource& events_;
  ComPtr<com::IQvControlSite> container_;
};

QuorvaneObject::QuorvaneObject()
    : events_({kQuorvaneEventsIid, kQuorvaneEventsEarlierIid}),
      site_(std::make_unique<Site>(events_)),
      control_(std::make_unique<Quorvane>()),
      alive_(moduleLifetime()) {}

QuorvaneObject::~QuorvaneObject() {
  Close();
}

HResult QuorvaneObject::create(const Guid& iid, void** out) {
  if (out == nullptr) {
    return E_POINTER;
  }
  *out = nullptr;
  ComPtr<QuorvaneObject> object = makeObject<QuorvaneObject>();
  if (!object) {
    return E_OUTOFMEMORY;
  }
  const HResult made = object->lifecycleStep([&] {
    object->control_->hostInitialize();
    object->control_->hostSite(object->site_.get(), 0);
  });
  if (FAILED(made)) {
    return made;
  }
  return object->QueryInterface(iid, out);
}

// _Quorvane comes first, so that IUnknown and IDispatch mean the default interface.
HResult QuorvaneObject::QueryInterface(const Guid& iid, void** out) {
  return queryInterface<QuorvaneDual, Alias<QuorvaneDual, kQuorvaneEarlierIid>, SendStatusDual,
                        IConnectionPointContainer, com::IQvControl>(this, iid, out);
}

HResult QuorvaneObject::EnumConnectionPoints(void** enumerator) {
  if (enumerator != nullptr) {
    *enumerator = nullptr;
  }
  return E_NOTIMPL;
}

HResult QuorvaneObject::FindConnectionPoint(const Guid& iid, IConnectionPoint** point) {
  return findConnectionPoint(this, {&events_}, iid, point);
}

template <class Step>
HResult QuorvaneObject::lifecycleStep(Step&& step) {
  if (closed_) {
    return E_UNEXPECTED;
  }
  try {
    step();
    return S_OK;
  } catch (const host::HostError& error) {
    return controlError(error.number());
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

HResult QuorvaneObject::SetSite(com::IQvControlSite* site, std::int32_t parentWindow) {
  return lifecycleStep([&] {
    site_->setContainer(site);
    control_->hostSite(site_.get(), parentWindow);
  });
}

HResult QuorvaneObject::InitNew() {
  if (loaded_) {
    return E_UNEXPECTED;
  }
  const HResult hr = lifecycleStep([&] { control_->hostInitNew(); });
  loaded_ = SUCCEEDED(hr);
  return hr;
}

HResult QuorvaneObject::Load(com::IQvPropertyBag* bag) {
  if (bag == nullptr) {
    return E_POINTER;
  }
  if (loaded_) {
    return E_UNEXPECTED;
  }
  std::uint32_t count = 0;
  if (const HResult hr = bag->GetCount(&count); FAILED(hr)) {
    return hr;
  }
  host::PropertyBag saved;
  for (std::uint32_t i = 0; i < count; ++i) {
    BSTR name = nullptr;
    BSTR value = nullptr;
    const HResult hr = bag->GetEntry(i, &name, &value);
    const std::u16string key = takeString(name);
    const std::u16string text = takeString(value);
    if (FAILED(hr)) {
      return hr;
    }
    storeExactly(saved, key, text);
  }
  const HResult hr = lifecycleStep([&] { control_->hostLoad(saved); });
  loaded_ = SUCCEEDED(hr);
  return hr;
}

HResult QuorvaneObject::Show() {
  return lifecycleStep([&] { control_->hostShow(); });
}

HResult QuorvaneObject::Save(com::IQvPropertyBag* bag) {
  if (bag == nullptr) {
    return E_POINTER;
  }
  host::PropertyBag saved;
  if (const HResult hr = lifecycleStep([&] { control_->hostSave(saved); }); FAILED(hr)) {
    return hr;
  }
  for (const auto& [name, value] : saved.entries()) {
    if (const HResult hr = bag->Write(name.c_str(), value.c_str()); FAILED(hr)) {
      return hr;
    }
  }
  return S_OK;
}

HResult QuorvaneObject::AmbientChanged(const char16_t* name) {
  const std::u16string property = name != nullptr ? std::u16string(name) : std::u16string();
  return lifecycleStep([&] { control_->hostAmbientChanged(property); });
}

HResult QuorvaneObject::GetWindow(std::int32_t* hwnd) {
  if (hwnd == nullptr) {
    return E_POINTER;
  }
  *hwnd = closed_ ? 0 : control_->Hwnd();
  return closed_ ? E_UNEXPECTED : S_OK;
}

HResult QuorvaneObject::Close() {
  if (closed_) {
    return S_OK;
  }
  const HResult hr = lifecycleStep([&] { control_->hostTerminate(); });
  closed_ = true;
  events_.disconnectAll();
  site_->setContainer(nullptr);
  return hr;
}

}  // namespace qv::control::component
