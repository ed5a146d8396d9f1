// The eight window-system routines the control calls, with the narrow-text signatures the
// walk and the send are written against. They reach whichever window system is active; the
// narrow texts are UTF-8, converted to and from the control's UTF-16 strings here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/winsys/window_system.h"

namespace qv::control::user32 {

using WNDENUMPROC = int32_t (*)(int32_t hwnd, int32_t lParam);

inline constexpr int32_t GW_CHILD = 5;
inline constexpr uint32_t WM_SETTEXT = 0x000C;

// Answers 0 when the walk ran past its bound (winsys::walkTimeout() from this call on) and was
// cut short, as a failed enumeration does; 1 otherwise.
int32_t EnumWindows(WNDENUMPROC lpEnumFunc, int32_t lParam);
int32_t EnumChildWindows(int32_t hWndParent, WNDENUMPROC lpEnumFunc, int32_t lParam);
int32_t GetParent(int32_t hwnd);
int32_t GetWindow(int32_t hwnd, int32_t wCmd);
// Copy at most nMaxCount - 1 bytes and a NUL; answer the bytes copied. A window that is 0 or
// gone yields an empty name.
int32_t GetClassNameA(int32_t hwnd, char* lpClassName, int32_t nMaxCount);
// The caption's length in characters (code points), as a single-byte code page counts them:
// 33 times "é" is 33 long, not 66. Every character counts, an embedded NUL too; a malformed
// byte sequence counts as the one character it reads as. 0 for a window that is 0 or gone.
int32_t GetWindowTextLengthA(int32_t hwnd);
// Copy as many whole characters of the caption as fit in nMaxCount - 1 bytes, embedded NULs
// included, and a NUL; answer the bytes copied.
int32_t GetWindowTextA(int32_t hwnd, char* lpString, int32_t nMaxCount);
// The most bytes one character takes in the narrow code page, for sizing caption buffers.
inline constexpr int32_t kMaxCharacterBytes = 4;
// What a WM_SETTEXT came to, as SendMessageA answers it: more than the Boolean of a plain
// window, since a box of another process can also be busy, silent or gone.
using SetTextStatus = winsys::SetTextStatus;

// WM_SETTEXT with lParam a NUL-terminated narrow text; answers the SetTextStatus it came to,
// as its number. Any other message, or no text, is Malformed.
int32_t SendMessageA(int32_t hwnd, uint32_t wMsg, int32_t wParam, const char* lParam);
// The same WM_SETTEXT for a text whose length is known, which holds no NUL: a long text is
// neither copied to end it nor read once more to find its end.
int32_t SendSetTextA(int32_t hwnd, std::string_view text);

// The narrow code page of this platform is UTF-8.
std::string toNarrow(std::u16string_view text);
std::u16string fromNarrow(std::string_view text);

// Longest narrow text a set-text carries; a longer one is not sent.
std::size_t maxTextBytes();

}  // namespace qv::control::user32
