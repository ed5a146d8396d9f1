#include "control/component/windows/window_id_object.h"

#include <utility>

#include "control/quorvane_contract.h"
#include "platform/host/host_error.h"

#include "control/component/windows/dispatch.h"

namespace qv::control::component::windows {

namespace {

// Answers the private identifier with this, to hand the library its own record back.
struct IRecordAccess : public IUnknown {
  virtual std::shared_ptr<_clsWindowID> STDMETHODCALLTYPE record() = 0;

 protected:
  ~IRecordAccess() = default;
};

class WindowIDObject final : public TypeInfoDispatch<I_clsWindowID>, public IRecordAccess {
 public:
  explicit WindowIDObject(std::shared_ptr<_clsWindowID> record)
      : TypeInfoDispatch(kWindowIDGuid), record_(std::move(record)) {}
  WindowIDObject(const WindowIDObject&) = delete;
  WindowIDObject& operator=(const WindowIDObject&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) {
      return E_POINTER;
    }
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == kWindowIDGuid) {
      *out = static_cast<I_clsWindowID*>(this);
    } else if (iid == kWindowIDRecordGuid) {
      *out = static_cast<IRecordAccess*>(this);
    } else {
      return E_NOINTERFACE;
    }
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

  HRESULT STDMETHODCALLTYPE get_ParentHwnd(LONG* value) override {
    return give(value, record_->ParentHwnd());
  }
  HRESULT STDMETHODCALLTYPE get_WindowName(BSTR* value) override {
    return give(value, record_->WindowName());
  }
  HRESULT STDMETHODCALLTYPE get_Class(BSTR* value) override {
    return give(value, record_->Class());
  }
  HRESULT STDMETHODCALLTYPE get_Hwnd(LONG* value) override { return give(value, record_->Hwnd()); }
  // Only the library fills a record, and it does so on the record itself.
  HRESULT STDMETHODCALLTYPE put_ParentHwnd(LONG) override { return refuse(); }
  HRESULT STDMETHODCALLTYPE put_WindowName(BSTR) override { return refuse(); }
  HRESULT STDMETHODCALLTYPE put_Class(BSTR) override { return refuse(); }
  HRESULT STDMETHODCALLTYPE put_Hwnd(LONG) override { return refuse(); }

  std::shared_ptr<_clsWindowID> STDMETHODCALLTYPE record() override { return record_; }

 private:
  ~WindowIDObject() = default;

  static HRESULT give(LONG* out, int32_t value) {
    if (out == nullptr) {
      return E_POINTER;
    }
    *out = value;
    return S_OK;
  }
  static HRESULT give(BSTR* out, const std::u16string& value) {
    if (out == nullptr) {
      return E_POINTER;
    }
    *out = toBstr(value);
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  static HRESULT refuse() {
    return reportError(host::error_number::kActionNotSupported, u"Action not supported");
  }

  std::atomic<ULONG> refs_{1};
  std::shared_ptr<_clsWindowID> record_;
  ModuleObject alive_;
};

// The Hwnd a foreign object's dispatch getter answers, or 0.
int32_t foreignHwnd(IDispatch* object) {
  DISPPARAMS none{};
  VARIANT value;
  VariantInit(&value);
  const HRESULT hr = object->Invoke(contract::window_id_id::kHwnd, IID_NULL, LOCALE_USER_DEFAULT,
                                    DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr);
  int32_t hwnd = 0;
  if (SUCCEEDED(hr) && SUCCEEDED(VariantChangeType(&value, &value, 0, VT_I4))) {
    hwnd = V_I4(&value);
  }
  VariantClear(&value);
  return hwnd;
}

}  // namespace

IDispatch* wrapRecord(std::shared_ptr<_clsWindowID> record) {
  if (!record) {
    return nullptr;
  }
  auto* object = new (std::nothrow) WindowIDObject(std::move(record));
  return object != nullptr ? static_cast<I_clsWindowID*>(object) : nullptr;
}

std::shared_ptr<_clsWindowID> unwrapRecord(IDispatch* object) {
  if (object == nullptr) {
    return nullptr;
  }
  IRecordAccess* access = nullptr;
  if (SUCCEEDED(object->QueryInterface(kWindowIDRecordGuid, reinterpret_cast<void**>(&access)))) {
    std::shared_ptr<_clsWindowID> record = access->record();
    access->Release();
    return record;
  }
  auto record = std::make_shared<clsWindowID>();
  SetHwnd(*record, foreignHwnd(object));
  return record;
}

}  // namespace qv::control::component::windows
