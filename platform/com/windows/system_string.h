// Strings as they cross the system's COM: BSTRs of the system's allocator (oleaut32), which a
// client frees with its own SysFreeString. Our component ABI's BSTR type is the same pointer
// to UTF-16; only the allocator differs, so a string given to the system is made here.
#pragma once

#include <string>
#include <string_view>

#include "platform/com/hresult.h"
#include "platform/com/variant.h"

namespace qv::com::windows {

// A BSTR of the system's allocator for the caller to free; null when memory ran out.
BSTR systemString(std::u16string_view text);
void freeSystemString(BSTR text);
// A BSTR passed in stays the caller's; null reads as the empty string.
std::u16string fromSystemString(BSTR text);

// Sets *out to the text for a caller to free: E_POINTER without an out-parameter,
// E_OUTOFMEMORY when the copy cannot be made.
inline HResult giveString(BSTR* out, std::u16string_view text) {
  if (out == nullptr) {
    return E_POINTER;
  }
  *out = systemString(text);
  return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

}  // namespace qv::com::windows
