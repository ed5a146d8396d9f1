#include "control/user32.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "platform/base/utf.h"
#include "platform/winsys/window_system.h"

namespace qv::control::user32 {
namespace {

// Looked up at every call rather than cached, so a desktop a test installs takes over at once.
winsys::WindowSystem& desktop() {
  return winsys::activeWindowSystem();
}

int32_t copyOut(const std::string& text, char* buffer, int32_t max) {
  if (buffer == nullptr || max <= 0) {
    return 0;
  }
  // A text cut short ends on a whole character, never inside one.
  const std::size_t count = base::wholeCharactersWithin(text, static_cast<std::size_t>(max) - 1);
  std::memcpy(buffer, text.data(), count);
  buffer[count] = '\0';
  return static_cast<int32_t>(count);
}

// A malformed sequence counts as the one character it reads as, as it does once converted.
int32_t characterCount(std::string_view narrow) {
  return static_cast<int32_t>(std::min<std::size_t>(base::characterCount(narrow), INT32_MAX));
}

}  // namespace

int32_t EnumWindows(WNDENUMPROC lpEnumFunc, int32_t lParam) {
  const auto deadline = std::chrono::steady_clock::now() + winsys::walkTimeout();
  return desktop().enumWindowsUntil(lpEnumFunc, lParam, deadline) ? 1 : 0;
}

int32_t EnumChildWindows(int32_t hWndParent, WNDENUMPROC lpEnumFunc, int32_t lParam) {
  desktop().enumChildWindows(hWndParent, lpEnumFunc, lParam);
  return 1;
}

int32_t GetParent(int32_t hwnd) {
  return desktop().getParent(hwnd);
}

int32_t GetWindow(int32_t hwnd, int32_t wCmd) {
  return desktop().getWindow(hwnd, wCmd);
}

int32_t GetClassNameA(int32_t hwnd, char* lpClassName, int32_t nMaxCount) {
  return copyOut(desktop().getClassName(hwnd), lpClassName, nMaxCount);
}

int32_t GetWindowTextLengthA(int32_t hwnd) {
  return characterCount(desktop().getWindowText(hwnd));
}

int32_t GetWindowTextA(int32_t hwnd, char* lpString, int32_t nMaxCount) {
  return copyOut(desktop().getWindowText(hwnd), lpString, nMaxCount);
}

int32_t SendMessageA(int32_t hwnd, uint32_t wMsg, int32_t /*wParam*/, const char* lParam) {
  if (wMsg != WM_SETTEXT || lParam == nullptr) {
    return static_cast<int32_t>(SetTextStatus::Malformed);
  }
  return static_cast<int32_t>(desktop().sendSetText(hwnd, lParam));
}

int32_t SendSetTextA(int32_t hwnd, std::string_view text) {
  return static_cast<int32_t>(desktop().sendCheckedText(hwnd, text));
}

std::string toNarrow(std::u16string_view text) {
  return base::toUtf8(text);
}
std::u16string fromNarrow(std::string_view text) {
  return base::fromUtf8(text);
}

std::size_t maxTextBytes() {
  return winsys::kMaxTextBytes;
}

}  // namespace qv::control::user32
