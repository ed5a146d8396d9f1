#include "platform/com/dual.h"

namespace qv::com::dual_detail {

namespace {

template <class T>
T* as(void* out) {
  return static_cast<T*>(out);
}

}  // namespace

void clearResult(VarType vt, void* out) noexcept {
  switch (vt) {
    case VT_BSTR:
      *as<BSTR>(out) = nullptr;
      break;
    case VT_I2:
    case VT_BOOL:
      *as<std::int16_t>(out) = 0;
      break;
    case VT_I4:
      *as<std::int32_t>(out) = 0;
      break;
    case VT_DISPATCH:
    case VT_USERDEFINED:
      *as<IDispatch*>(out) = nullptr;
      break;
    case VT_UNKNOWN:
      *as<IUnknown*>(out) = nullptr;
      break;
    default:
      break;
  }
}

HResult giveResult(VarType vt, Variant& value, void* out) noexcept {
  // An object result is an interface pointer whatever the library calls its type.
  const VarType target = vt == VT_USERDEFINED ? VT_DISPATCH : vt;
  if (target == VT_UNKNOWN) {
    if (value.vt != VT_UNKNOWN && value.vt != VT_DISPATCH && value.vt != VT_EMPTY) {
      return DISP_E_TYPEMISMATCH;
    }
    *as<IUnknown*>(out) = value.vt == VT_EMPTY ? nullptr : std::exchange(value.punkVal, nullptr);
    value.vt = VT_EMPTY;
    return S_OK;
  }
  Variant converted;
  Variant* source = &value;
  if (value.vt != target) {
    if (const HResult hr = value.changeType(target, converted); FAILED(hr)) {
      return hr;
    }
    source = &converted;
  }
  switch (target) {
    case VT_BSTR:
      *as<BSTR>(out) = std::exchange(source->bstrVal, nullptr);
      source->vt = VT_EMPTY;
      return S_OK;
    case VT_I2:
      *as<std::int16_t>(out) = source->iVal;
      return S_OK;
    case VT_BOOL:
      *as<VariantBool>(out) = source->boolVal;
      return S_OK;
    case VT_I4:
      *as<std::int32_t>(out) = source->lVal;
      return S_OK;
    case VT_DISPATCH:
      *as<IDispatch*>(out) = std::exchange(source->pdispVal, nullptr);
      source->vt = VT_EMPTY;
      return S_OK;
    default:
      return DISP_E_BADVARTYPE;
  }
}

HResult slotFailure(const ExcepInfo& excep) noexcept {
  // scode starts as S_OK, and returning that would report a raised error as success.
  return FAILED(excep.scode) ? excep.scode : E_FAIL;
}

std::uint16_t invokeFlags(InvokeKind kind) noexcept {
  switch (kind) {
    case InvokeKind::Method:
      return DISPATCH_METHOD;
    case InvokeKind::PropertyGet:
      return DISPATCH_PROPERTYGET;
    case InvokeKind::PropertyPut:
      return DISPATCH_PROPERTYPUT;
    case InvokeKind::PropertyPutRef:
      return DISPATCH_PROPERTYPUTREF;
  }
  return 0;
}

}  // namespace qv::com::dual_detail
