#include "control/component/windows/quorvane_object.h"

#include <new>
#include <string>

#include "platform/com/windows/system_string.h"
#include "platform/host/property_bag.h"

#include "control/component/windows/collection_object.h"
#include "control/component/windows/window_id_object.h"

namespace qv::control::component::windows {

namespace {

using com::windows::fromSystemString;
using com::windows::giveString;

constexpr const char16_t* kSavedNames[] = {u"LocalWindowName", u"TargetWindowName"};

com::windows::ControlDescription description() {
  return {contract::kQuorvaneClsid,
          {contract::kQuorvaneEventsIid, contract::kQuorvaneEventsEarlierIid},
          {contract::kQuorvaneIid, contract::kQuorvaneEarlierIid, contract::kSendStatusIid},
          {kSavedNames[0], kSavedNames[1]}};
}

// The run time's bag drops a value equal to the default it is written with; a default that
// differs from the value keeps every stored value, the empty one included.
void storeExactly(host::PropertyBag& bag, std::u16string_view name, std::u16string_view value) {
  bag.write(name, value, value.empty() ? std::u16string_view(u"\x1") : std::u16string_view());
}

}  // namespace

// The run time's view of the container. A client of this control is no container: it has no
// ambient names and no extender, and hears the control through its event sinks only.
class QuorvaneObject::Site final : public host::ContainerSite {
 public:
  explicit Site(com::windows::ControlSupport& support) : support_(support) {}

  std::u16string ambientDisplayName() override { return {}; }
  bool ambientUserMode() override { return true; }
  void setExtenderProperty(std::u16string_view, bool) override {}
  void propertyChanged(std::u16string_view) override {}
  // To the sinks of the current event interface, then of the earlier one.
  void raiseEvent(int32_t dispid, std::u16string_view,
                  std::span<const std::u16string> args) override {
    support_.fire(dispid, args);
  }

 private:
  com::windows::ControlSupport& support_;
};

QuorvaneObject::QuorvaneObject()
    : TypeInfoDispatch<I_Quorvane>(contract::kQuorvaneIid),
      TypeInfoDispatch<IQuorvaneSendStatus>(contract::kSendStatusIid),
      support_(*static_cast<I_Quorvane*>(this), description(), *this),
      site_(std::make_unique<Site>(support_)),
      control_(std::make_unique<Quorvane>()) {}

QuorvaneObject::~QuorvaneObject() {
  support_.disconnectAll();
  try {
    control_->hostTerminate();
  } catch (...) {
    // The control goes either way; its windows go with the run time's objects.
  }
}

com::HResult QuorvaneObject::create(const com::Guid& iid, void** out) {
  if (out == nullptr) {
    return com::E_POINTER;
  }
  *out = nullptr;
  // Once a control has been made the module stays loaded, whatever DllCanUnloadNow answers:
  // the thread that made it keeps state whose code is the module's (the walk's, freed as the
  // thread ends) and windows whose procedure is the run time's, which the module holds.
  com::windows::pinModule();
  auto* object = new (std::nothrow) QuorvaneObject();
  if (object == nullptr) {
    return com::E_OUTOFMEMORY;
  }
  com::HResult hr = guarded([&] {
    object->control_->hostInitialize();
    object->control_->hostSite(object->site_.get(), 0);
    return com::S_OK;
  });
  if (com::SUCCEEDED(hr)) {
    hr = object->QueryInterface(iid, out);
  }
  object->Release();
  return hr;
}

// _Quorvane comes first, so that IUnknown and IDispatch mean the default interface.
com::HResult QuorvaneObject::QueryInterface(const com::Guid& iid, void** out) {
  if (out == nullptr) {
    return com::E_POINTER;
  }
  *out = nullptr;
  if (iid == com::IUnknown::kIid || iid == com::IDispatch::kIid || iid == contract::kQuorvaneIid ||
      iid == contract::kQuorvaneEarlierIid) {
    *out = static_cast<I_Quorvane*>(this);
  } else if (iid == contract::kSendStatusIid) {
    *out = static_cast<IQuorvaneSendStatus*>(this);
  } else {
    return support_.query(iid, out);
  }
  AddRef();
  return com::S_OK;
}

std::uint32_t QuorvaneObject::Release() {
  const std::uint32_t left = --refs_;
  if (left == 0) {
    delete this;
  }
  return left;
}

template <class Body>
com::HResult QuorvaneObject::member(Body&& body) {
  // A sink may release the control from inside an event this call raises; it goes once
  // the call is over.
  AddRef();
  const com::HResult hr = guarded([&]() -> com::HResult {
    if (control_->lifecycle() == host::Lifecycle::Terminated) {
      return com::E_UNEXPECTED;
    }
    return body(*control_);
  });
  Release();
  return hr;
}

com::HResult QuorvaneObject::get_ReceiveString(com::BSTR* value) {
  return member([&](Quorvane& c) { return giveString(value, c.ReceiveString()); });
}

com::HResult QuorvaneObject::get_LocalWindowName(com::BSTR* value) {
  return member([&](Quorvane& c) { return giveString(value, c.LocalWindowName()); });
}

com::HResult QuorvaneObject::put_LocalWindowName(com::BSTR name) {
  return member([&](Quorvane& c) {
    c.LocalWindowName(fromSystemString(name));
    return com::S_OK;
  });
}

com::HResult QuorvaneObject::RequestAck(com::IDispatch** directID) {
  return member([&](Quorvane& c) {
    c.RequestAck(unwrapRecord(directID != nullptr ? *directID : nullptr));
    return com::S_OK;
  });
}

com::HResult QuorvaneObject::get_TargetWindowName(com::BSTR* value) {
  return member([&](Quorvane& c) { return giveString(value, c.TargetWindowName()); });
}

com::HResult QuorvaneObject::put_TargetWindowName(com::BSTR name) {
  return member([&](Quorvane& c) {
    c.TargetWindowName(fromSystemString(name));
    return com::S_OK;
  });
}

com::HResult QuorvaneObject::SendCmdString(com::BSTR text, com::IDispatch** directID,
                                           com::VariantBool* found) {
  if (found == nullptr) {
    return com::E_POINTER;
  }
  *found = com::VARIANT_FALSE;
  return member([&](Quorvane& c) {
    const bool sent = c.SendCmdString(fromSystemString(text),
                                      unwrapRecord(directID != nullptr ? *directID : nullptr));
    *found = sent ? com::VARIANT_TRUE : com::VARIANT_FALSE;
    return com::S_OK;
  });
}

com::HResult QuorvaneObject::get_CmdString(com::BSTR* value) {
  return member([&](Quorvane& c) { return giveString(value, c.CmdString()); });
}

com::HResult QuorvaneObject::put_CmdString(com::BSTR text) {
  return member([&](Quorvane& c) {
    c.CmdString(fromSystemString(text));
    return com::S_OK;
  });
}

com::HResult QuorvaneObject::get_QVControls(com::IDispatch** value) {
  if (value == nullptr) {
    return com::E_POINTER;
  }
  *value = nullptr;
  return member([&](Quorvane& c) {
    *value = wrapCollection(c.QVControls());
    return *value != nullptr ? com::S_OK : com::E_OUTOFMEMORY;
  });
}

com::HResult QuorvaneObject::get_Hwnd(std::int32_t* value) {
  if (value == nullptr) {
    return com::E_POINTER;
  }
  *value = 0;
  return member([&](Quorvane& c) {
    *value = c.Hwnd();
    return com::S_OK;
  });
}

com::HResult QuorvaneObject::get_LastSendStatus(std::int32_t* value) {
  if (value == nullptr) {
    return com::E_POINTER;
  }
  *value = 0;
  return member([&](Quorvane& c) {
    *value = static_cast<std::int32_t>(c.LastSendStatus());
    return com::S_OK;
  });
}

com::HResult QuorvaneObject::initNew() {
  if (loaded_) {
    return com::E_UNEXPECTED;
  }
  const com::HResult hr = member([&](Quorvane& c) {
    c.hostInitNew();
    return com::S_OK;
  });
  loaded_ = com::SUCCEEDED(hr);
  return hr;
}

com::HResult QuorvaneObject::load(const com::windows::SavedValues& values) {
  host::PropertyBag saved;
  for (const auto& [name, text] : values) {
    storeExactly(saved, name, text);
  }
  const com::HResult hr = member([&](Quorvane& c) {
    c.hostLoad(saved);
    return com::S_OK;
  });
  loaded_ = com::SUCCEEDED(hr);
  return hr;
}

com::HResult QuorvaneObject::save(com::windows::SavedValues& values) {
  host::PropertyBag saved;
  if (const com::HResult hr = member([&](Quorvane& c) {
        c.hostSave(saved);
        return com::S_OK;
      });
      com::FAILED(hr)) {
    return hr;
  }
  for (const auto& [name, text] : saved.entries()) {
    values.emplace_back(std::u16string(name), std::u16string(text));
  }
  return com::S_OK;
}

}  // namespace qv::control::component::windows
