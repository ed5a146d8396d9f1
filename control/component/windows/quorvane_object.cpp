#include "control/component/windows/quorvane_object.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/host/property_bag.h"

#include "control/component/windows/collection_object.h"
#include "control/component/windows/window_id_object.h"

#include <olectl.h>

namespace qv::control::component::windows {

namespace {

constexpr const wchar_t* kSavedNames[] = {L"LocalWindowName", L"TargetWindowName"};

HRESULT give(BSTR* out, const std::u16string& value) {
  if (out == nullptr) {
    return E_POINTER;
  }
  *out = toBstr(value);
  return *out != nullptr ? S_OK : E_OUTOFMEMORY;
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
  Site(ConnectionPoint& events, ConnectionPoint& earlier) : events_(events), earlier_(earlier) {}

  std::u16string ambientDisplayName() override { return {}; }
  bool ambientUserMode() override { return true; }
  void setExtenderProperty(std::u16string_view, bool) override {}
  void propertyChanged(std::u16string_view) override {}
  void raiseEvent(int32_t dispid, std::u16string_view,
                  std::span<const std::u16string> args) override {
    events_.fire(dispid, args);
    earlier_.fire(dispid, args);
  }

 private:
  ConnectionPoint& events_;
  ConnectionPoint& earlier_;
};

QuorvaneObject::QuorvaneObject()
    : TypeInfoDispatch<I_Quorvane>(kQuorvaneGuid),
      TypeInfoDispatch<IQuorvaneSendStatus>(kSendStatusGuid),
      events_(*this, kEventsGuid),
      earlierEvents_(*this, kEventsEarlierGuid),
      site_(std::make_unique<Site>(events_, earlierEvents_)),
      control_(std::make_unique<Quorvane>()) {}

QuorvaneObject::~QuorvaneObject() {
  events_.disconnectAll();
  earlierEvents_.disconnectAll();
  try {
    control_->hostTerminate();
  } catch (...) {
    // The control goes either way; its windows go with the run time's objects.
  }
}

namespace {

// Once a control has been made the module stays loaded, whatever DllCanUnloadNow answers:
// the thread that made it keeps state whose code is the module's (the walk's, freed as the
// thread ends) and windows whose procedure is the run time's, which the module holds.
void stayLoaded() {
  static std::once_flag once;
  std::call_once(once, [] {
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&stayLoaded), &self);
  });
}

}  // namespace

HRESULT QuorvaneObject::create(REFIID iid, void** out) {
  if (out == nullptr) {
    return E_POINTER;
  }
  *out = nullptr;
  stayLoaded();
  auto* object = new (std::nothrow) QuorvaneObject();
  if (object == nullptr) {
    return E_OUTOFMEMORY;
  }
  HRESULT hr = guarded([&] {
    object->control_->hostInitialize();
    object->control_->hostSite(object->site_.get(), 0);
    return S_OK;
  });
  if (SUCCEEDED(hr)) {
    hr = object->QueryInterface(iid, out);
  }
  object->Release();
  return hr;
}

// _Quorvane comes first, so that IUnknown and IDispatch mean the default interface.
HRESULT QuorvaneObject::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) {
    return E_POINTER;
  }
  *out = nullptr;
  if (iid == IID_IUnknown || iid == IID_IDispatch || iid == kQuorvaneGuid ||
      iid == kQuorvaneEarlierGuid) {
    *out = static_cast<I_Quorvane*>(this);
  } else if (iid == kSendStatusGuid) {
    *out = static_cast<IQuorvaneSendStatus*>(this);
  } else if (iid == IID_IConnectionPointContainer) {
    *out = static_cast<IConnectionPointContainer*>(this);
  } else if (iid == IID_IProvideClassInfo || iid == IID_IProvideClassInfo2) {
    *out = static_cast<IProvideClassInfo2*>(this);
  } else if (iid == IID_IPersist || iid == IID_IPersistPropertyBag) {
    *out = static_cast<IPersistPropertyBag*>(this);
  } else if (iid == IID_ISupportErrorInfo) {
    *out = static_cast<ISupportErrorInfo*>(this);
  } else {
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG QuorvaneObject::Release() {
  const ULONG left = --refs_;
  if (left == 0) {
    delete this;
  }
  return left;
}

template <class Body>
HRESULT QuorvaneObject::member(Body&& body) {
  // A sink may release the control from inside an event this call raises; it goes once
  // the call is over.
  AddRef();
  const HRESULT hr = guarded([&]() -> HRESULT {
    if (control_->lifecycle() == host::Lifecycle::Terminated) {
      return E_UNEXPECTED;
    }
    return body(*control_);
  });
  Release();
  return hr;
}

HRESULT QuorvaneObject::get_ReceiveString(BSTR* value) {
  return member([&](Quorvane& c) { return give(value, c.ReceiveString()); });
}

HRESULT QuorvaneObject::get_LocalWindowName(BSTR* value) {
  return member([&](Quorvane& c) { return give(value, c.LocalWindowName()); });
}

HRESULT QuorvaneObject::put_LocalWindowName(BSTR name) {
  return member([&](Quorvane& c) {
    c.LocalWindowName(fromBstr(name));
    return S_OK;
  });
}

HRESULT QuorvaneObject::RequestAck(IDispatch** directID) {
  return member([&](Quorvane& c) {
    c.RequestAck(unwrapRecord(directID != nullptr ? *directID : nullptr));
    return S_OK;
  });
}

HRESULT QuorvaneObject::get_TargetWindowName(BSTR* value) {
  return member([&](Quorvane& c) { return give(value, c.TargetWindowName()); });
}

HRESULT QuorvaneObject::put_TargetWindowName(BSTR name) {
  return member([&](Quorvane& c) {
    c.TargetWindowName(fromBstr(name));
    return S_OK;
  });
}

HRESULT QuorvaneObject::SendCmdString(BSTR text, IDispatch** directID, VARIANT_BOOL* found) {
  if (found == nullptr) {
    return E_POINTER;
  }
  *found = VARIANT_FALSE;
  return member([&](Quorvane& c) {
    const bool sent =
        c.SendCmdString(fromBstr(text), unwrapRecord(directID != nullptr ? *directID : nullptr));
    *found = sent ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  });
}

HRESULT QuorvaneObject::get_CmdString(BSTR* value) {
  return member([&](Quorvane& c) { return give(value, c.CmdString()); });
}

HRESULT QuorvaneObject::put_CmdString(BSTR text) {
  return member([&](Quorvane& c) {
    c.CmdString(fromBstr(text));
    return S_OK;
  });
}

HRESULT QuorvaneObject::get_QVControls(IDispatch** value) {
  if (value == nullptr) {
    return E_POINTER;
  }
  *value = nullptr;
  return member([&](Quorvane& c) {
    *value = wrapCollection(c.QVControls());
    return *value != nullptr ? S_OK : E_OUTOFMEMORY;
  });
}

HRESULT QuorvaneObject::get_Hwnd(LONG* value) {
  if (value == nullptr) {
    return E_POINTER;
  }
  *value = 0;
  return member([&](Quorvane& c) {
    *value = c.Hwnd();
    return S_OK;
  });
}

HRESULT QuorvaneObject::get_LastSendStatus(LONG* value) {
  if (value == nullptr) {
    return E_POINTER;
  }
  *value = 0;
  return member([&](Quorvane& c) {
    *value = static_cast<LONG>(c.LastSendStatus());
    return S_OK;
  });
}

namespace {

// The control's two connection points, current identifier first; it holds the control.
class PointEnumerator final : public IEnumConnectionPoints {
 public:
  PointEnumerator(IConnectionPointContainer* container, std::vector<IConnectionPoint*> points,
                  std::size_t next)
      : container_(Ref<IConnectionPointContainer>::borrow(container)),
        points_(std::move(points)),
        next_(next) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) {
      return E_POINTER;
    }
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_IEnumConnectionPoints) {
      return E_NOINTERFACE;
    }
    *out = static_cast<IEnumConnectionPoints*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) {
      delete this;
    }
    return left;
  }
  HRESULT STDMETHODCALLTYPE Next(ULONG count, IConnectionPoint** out, ULONG* fetched) override {
    if (out == nullptr || (count != 1 && fetched == nullptr)) {
      return E_POINTER;
    }
    ULONG done = 0;
    while (done < count && next_ < points_.size()) {
      out[done] = points_[next_++];
      out[done]->AddRef();
      ++done;
    }
    if (fetched != nullptr) {
      *fetched = done;
    }
    return done == count ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    const std::size_t left = points_.size() - next_;
    const std::size_t skipped = std::min<std::size_t>(left, count);
    next_ += skipped;
    return skipped == count ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    next_ = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IEnumConnectionPoints** copy) override {
    if (copy == nullptr) {
      return E_POINTER;
    }
    *copy = new (std::nothrow) PointEnumerator(container_.get(), points_, next_);
    return *copy != nullptr ? S_OK : E_OUTOFMEMORY;
  }

 private:
  ~PointEnumerator() = default;

  std::atomic<ULONG> refs_{1};
  Ref<IConnectionPointContainer> container_;
  std::vector<IConnectionPoint*> points_;
  std::size_t next_;
  ModuleObject alive_;
};

}  // namespace

HRESULT QuorvaneObject::EnumConnectionPoints(IEnumConnectionPoints** out) {
  if (out == nullptr) {
    return E_POINTER;
  }
  *out = new (std::nothrow) PointEnumerator(this, {&events_, &earlierEvents_}, 0);
  return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT QuorvaneObject::FindConnectionPoint(REFIID iid, IConnectionPoint** out) {
  if (out == nullptr) {
    return E_POINTER;
  }
  *out = nullptr;
  ConnectionPoint* point = nullptr;
  if (iid == kEventsGuid) {
    point = &events_;
  } else if (iid == kEventsEarlierGuid) {
    point = &earlierEvents_;
  } else {
    return CONNECT_E_NOCONNECTION;
  }
  point->AddRef();
  *out = point;
  return S_OK;
}

HRESULT QuorvaneObject::GetClassInfo(ITypeInfo** out) {
  if (out == nullptr) {
    return E_POINTER;
  }
  *out = dispatchTypeInfoOf(kQuorvaneClassGuid);
  return *out != nullptr ? S_OK : TYPE_E_CANTLOADLIBRARY;
}

HRESULT QuorvaneObject::GetGUID(DWORD kind, GUID* out) {
  if (out == nullptr) {
    return E_POINTER;
  }
  if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) {
    *out = GUID_NULL;
    return E_INVALIDARG;
  }
  *out = kEventsGuid;
  return S_OK;
}

HRESULT QuorvaneObject::GetClassID(CLSID* out) {
  if (out == nullptr) {
    return E_POINTER;
  }
  *out = kQuorvaneClassGuid;
  return S_OK;
}

HRESULT QuorvaneObject::InitNew() {
  if (loaded_) {
    return E_UNEXPECTED;
  }
  const HRESULT hr = member([&](Quorvane& c) {
    c.hostInitNew();
    return S_OK;
  });
  loaded_ = SUCCEEDED(hr);
  return hr;
}

HRESULT QuorvaneObject::Load(IPropertyBag* bag, IErrorLog* log) {
  if (bag == nullptr) {
    return E_POINTER;
  }
  if (loaded_) {
    return E_UNEXPECTED;
  }
  host::PropertyBag saved;
  for (const wchar_t* name : kSavedNames) {
    VARIANT value;
    VariantInit(&value);
    V_VT(&value) = VT_BSTR;
    // A name the bag lacks reads as the control's default.
    if (SUCCEEDED(bag->Read(name, &value, log)) &&
        SUCCEEDED(VariantChangeType(&value, &value, 0, VT_BSTR))) {
      const std::wstring_view key(name);
      storeExactly(saved, std::u16string(key.begin(), key.end()), fromBstr(V_BSTR(&value)));
    }
    VariantClear(&value);
  }
  const HRESULT hr = member([&](Quorvane& c) {
    c.hostLoad(saved);
    return S_OK;
  });
  loaded_ = SUCCEEDED(hr);
  return hr;
}

HRESULT QuorvaneObject::Save(IPropertyBag* bag, BOOL, BOOL) {
  if (bag == nullptr) {
    return E_POINTER;
  }
  host::PropertyBag saved;
  if (const HRESULT hr = member([&](Quorvane& c) {
        c.hostSave(saved);
        return S_OK;
      });
      FAILED(hr)) {
    return hr;
  }
  for (const auto& [name, text] : saved.entries()) {
    VARIANT value;
    VariantInit(&value);
    V_VT(&value) = VT_BSTR;
    V_BSTR(&value) = toBstr(text);
    if (V_BSTR(&value) == nullptr) {
      return E_OUTOFMEMORY;
    }
    const std::wstring key(name.begin(), name.end());
    const HRESULT hr = bag->Write(key.c_str(), &value);
    VariantClear(&value);
    if (FAILED(hr)) {
      return hr;
    }
  }
  return S_OK;
}

HRESULT QuorvaneObject::InterfaceSupportsErrorInfo(REFIID iid) {
  return iid == kQuorvaneGuid || iid == kQuorvaneEarlierGuid || iid == kSendStatusGuid ? S_OK
                                                                                       : S_FALSE;
}

}  // namespace qv::control::component::windows
