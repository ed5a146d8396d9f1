// Our headers first: the system's macros would rewrite their names.
#include "platform/com/windows/type_info_dispatch.h"

#include "platform/com/windows/module_type_library.h"

namespace qv::com::windows::type_info_detail {

// The one calling convention that our tables and the system's share.
static_assert(sizeof(void*) == 8, "the component ABI's tables are the system's on x86-64 only");

HResult typeInfoCount(std::uint32_t* count) {
  if (count == nullptr) {
    return E_POINTER;
  }
  *count = 1;
  return S_OK;
}

// Index 0 is the sole entry, in step with the count of 1 that typeInfoCount gives; another index
// answers DISP_E_BADINDEX with *info already cleared.
HResult typeInfo(const Guid& iid, std::uint32_t index, void** info) {
  if (info == nullptr) {
    return E_POINTER;
  }
  *info = nullptr;
  if (index != 0) {
    return DISP_E_BADINDEX;
  }
  *info = dispatchTypeInfoOf(iid);
  return *info != nullptr ? S_OK : TYPE_E_CANTLOADLIBRARY;
}

HResult idsOfNames(const Guid& iid, const char16_t* const* names, std::uint32_t count,
                   DispId* ids) {
  ITypeInfo* info = typeInfoOf(iid);
  if (info == nullptr) {
    return TYPE_E_CANTLOADLIBRARY;
  }
  const HRESULT hr =
      DispGetIDsOfNames(info, reinterpret_cast<LPOLESTR*>(const_cast<char16_t**>(names)), count,
                        reinterpret_cast<DISPID*>(ids));
  // The reference got from typeInfoOf is given back whether or not the lookup succeeded.
  info->Release();
  return hr;
}

HResult invoke(IDispatch* self, const Guid& iid, DispId id, std::uint16_t flags, DispParams* params,
               Variant* result, ExcepInfo* excep, std::uint32_t* argErr) {
  ITypeInfo* info = typeInfoOf(iid);
  if (info == nullptr) {
    return TYPE_E_CANTLOADLIBRARY;
  }
  auto* value = reinterpret_cast<VARIANT*>(result);
  // A caller that wants no value passes null. VariantInit marks the variant empty without freeing
  // what it held, and it runs before DispInvoke so that a failed call leaves an empty result.
  if (value != nullptr) {
    VariantInit(value);
  }
  // DispInvoke finds the id in info and calls through self's table, so self must point to the very
  // interface that iid names.
  const HRESULT hr =
      DispInvoke(self, info, id, flags, reinterpret_cast<DISPPARAMS*>(params), value,
                 reinterpret_cast<EXCEPINFO*>(excep), reinterpret_cast<UINT*>(argErr));
  info->Release();
  return hr;
}

}  // namespace qv::com::windows::type_info_detail
