// Our headers first: the system's macros would rewrite their names.
#include "platform/com/windows/class_object.h"

#include <new>

#include "platform/com/windows/counted.h"
#include "platform/com/windows/server_module.h"
#include "platform/com/windows/system_guid.h"

#include <windows.h>
// After windows.h, which it needs.
#include <unknwn.h>

namespace qv::com::windows {

namespace {

class ClassFactory final : public Counted<IClassFactory> {
 public:
  explicit ClassFactory(CreateObject create) : create_(create) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return answer(iid, IID_IClassFactory, out);
  }
  HRESULT STDMETHODCALLTYPE CreateInstance(::IUnknown* outer, REFIID iid, void** out) override {
    if (out == nullptr) {
      return E_POINTER;
    }
    *out = nullptr;
    if (outer != nullptr) {
      return CLASS_E_NOAGGREGATION;
    }
    return create_(ourGuid(iid), out);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    lockModule(lock != FALSE);
    return S_OK;
  }

 private:
  CreateObject create_;
};

}  // namespace

HResult getClassObject(const Guid& clsid, const Guid& iid, void** out, const Guid& served,
                       CreateObject create) {
  if (out == nullptr) {
    return E_POINTER;
  }
  *out = nullptr;
  if (clsid != served) {
    return CLASS_E_CLASSNOTAVAILABLE;
  }
  auto* factory = new (std::nothrow) ClassFactory(create);
  if (factory == nullptr) {
    return E_OUTOFMEMORY;
  }
  const HRESULT hr = factory->QueryInterface(systemGuid(iid), out);
  factory->Release();
  return hr;
}

HResult canUnloadNow() {
  return canUnload() ? S_OK : S_FALSE;
}

}  // namespace qv::com::windows
