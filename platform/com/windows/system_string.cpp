// Our headers first: the system's macros would rewrite their names.
#include "platform/com/windows/system_string.h"

#include <windows.h>
// After windows.h, which it needs.
#include <oleauto.h>

namespace qv::com::windows {

static_assert(sizeof(OLECHAR) == sizeof(char16_t));

BSTR systemString(std::u16string_view text) {
  return reinterpret_cast<BSTR>(SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.data()),
                                                  static_cast<UINT>(text.size())));
}

void freeSystemString(BSTR text) {
  SysFreeString(reinterpret_cast<::BSTR>(text));
}

std::u16string fromSystemString(BSTR text) {
  if (text == nullptr) {
    return {};
  }
  return std::u16string(text, SysStringLen(reinterpret_cast<::BSTR>(text)));
}

}  // namespace qv::com::windows
