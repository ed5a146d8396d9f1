// Our headers first: the system's macros would rewrite their names.
#include "platform/com/windows/late_bound.h"

#include <windows.h>
// After windows.h, which it needs.
#include <oaidl.h>

namespace qv::com::windows {

std::int32_t int32Property(IDispatch* object, DispId id) {
  auto* dispatch = reinterpret_cast<::IDispatch*>(object);
  DISPPARAMS none{};
  VARIANT value;
  VariantInit(&value);
  const HRESULT hr = dispatch->Invoke(id, ::GUID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET,
                                      &none, &value, nullptr, nullptr);
  std::int32_t result = 0;
  if (SUCCEEDED(hr) && SUCCEEDED(VariantChangeType(&value, &value, 0, VT_I4))) {
    result = V_I4(&value);
  }
  VariantClear(&value);
  return result;
}

}  // namespace qv::com::windows
