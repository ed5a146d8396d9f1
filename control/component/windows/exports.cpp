// The module's four exports and its load entry point. Creation goes through the control's
// class factory; clsWindowID has none, since its records come only from the library.
// The control's own headers first: the system's macros would rewrite its names.
#include "control/component/windows/quorvane_object.h"
#include "platform/host/library_main.h"

#include "control/component/windows/module.h"
#include "control/component/windows/native.h"
#include "control/component/windows/registration.h"

namespace qv::control::component::windows {

namespace {

class ClassFactory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) {
      return E_POINTER;
    }
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_IClassFactory) {
      return E_NOINTERFACE;
    }
    *out = static_cast<IClassFactory*>(this);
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
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (out == nullptr) {
      return E_POINTER;
    }
    *out = nullptr;
    if (outer != nullptr) {
      return CLASS_E_NOAGGREGATION;
    }
    return QuorvaneObject::create(iid, out);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    lockModule(lock != FALSE);
    return S_OK;
  }

 private:
  ~ClassFactory() = default;
  std::atomic<ULONG> refs_{1};
  ModuleObject alive_;
};

}  // namespace

}  // namespace qv::control::component::windows

using namespace qv::control::component::windows;

extern "C" {

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    setModuleHandle(module);
  }
  return qv::host::LibraryMain("QuorvaneCTL", static_cast<qv::host::AttachReason>(reason)) ? TRUE
                                                                                           : FALSE;
}

HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (out == nullptr) {
    return E_POINTER;
  }
  *out = nullptr;
  if (clsid != kQuorvaneClassGuid) {
    return CLASS_E_CLASSNOTAVAILABLE;
  }
  auto* factory = new (std::nothrow) ClassFactory();
  if (factory == nullptr) {
    return E_OUTOFMEMORY;
  }
  const HRESULT hr = factory->QueryInterface(iid, out);
  factory->Release();
  return hr;
}

HRESULT STDAPICALLTYPE DllCanUnloadNow() {
  return canUnload() ? S_OK : S_FALSE;
}

HRESULT STDAPICALLTYPE DllRegisterServer() {
  return registerServer(registrationScope());
}

HRESULT STDAPICALLTYPE DllUnregisterServer() {
  return unregisterServer(registrationScope());
}

}  // extern "C"
