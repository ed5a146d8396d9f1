// IDispatch through the type information: names and calls go to the system's DispGetIDsOfNames
// and DispInvoke over the interface's table, so the ids, kinds, parameters and defaults that
// a caller meets are exactly the type library's.
#pragma once

#include "control/component/windows/module.h"

namespace qv::control::component::windows {

template <class Interface>
class TypeInfoDispatch : public Interface {
 public:
  explicit TypeInfoDispatch(REFGUID iid) : iid_(iid) {}

  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (count == nullptr) {
      return E_POINTER;
    }
    *count = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID, ITypeInfo** info) override {
    if (info == nullptr) {
      return E_POINTER;
    }
    *info = nullptr;
    if (index != 0) {
      return DISP_E_BADINDEX;
    }
    *info = dispatchTypeInfoOf(iid_);
    return *info != nullptr ? S_OK : TYPE_E_CANTLOADLIBRARY;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID,
                                          DISPID* ids) override {
    Ref<ITypeInfo> info(typeInfoOf(iid_));
    if (!info) {
      return TYPE_E_CANTLOADLIBRARY;
    }
    return DispGetIDsOfNames(info.get(), names, count, ids);
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* excep, UINT* argErr) override {
    Ref<ITypeInfo> info(typeInfoOf(iid_));
    if (!info) {
      return TYPE_E_CANTLOADLIBRARY;
    }
    // A caller may read the result whatever the outcome; it never holds a stale value.
    if (result != nullptr) {
      VariantInit(result);
    }
    return DispInvoke(static_cast<Interface*>(this), info.get(), id, flags, params, result, excep,
                      argErr);
  }

 protected:
  ~TypeInfoDispatch() = default;

 private:
  GUID iid_;
};

}  // namespace qv::control::component::windows
