// The walk's reads: the system's own enumeration, classes and captions. Nothing here sends a
// message to the window read, so a hung program holds up no walk.
#include <chrono>
#include <optional>
#include <vector>

#include "platform/winsys/win32/win32_desktop.h"
#include "platform/winsys/win32/win32_internal.h"

namespace qv::winsys {
namespace win32 {
namespace {

// The bound of the walk under way on this thread: enumWindowsUntil sets it, and the
// enumChildWindows its callbacks make look at it too.
thread_local std::optional<std::chrono::steady_clock::time_point> tDeadline;
thread_local bool tCut = false;

bool pastDeadline() {
  if (tDeadline && std::chrono::steady_clock::now() >= *tDeadline) {
    tCut = true;
  }
  return tCut;
}

BOOL CALLBACK collect(HWND window, LPARAM list) {
  fromBits<std::vector<HWND>*>(static_cast<uintptr_t>(list))->push_back(window);
  return TRUE;
}

// Calls back for each window that the seam can name, until a callback or the bound stops it.
void deliver(const std::vector<HWND>& windows, EnumProc proc, int32_t param) {
  for (HWND window : windows) {
    const Hwnd handle = toHandle(window);
    if (handle <= 0) {
      continue;
    }
    if (pastDeadline() || proc(handle, param) == 0) {
      return;
    }
  }
}

}  // namespace

std::wstring captionOf(HWND window) {
  std::wstring caption(256, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const int got = InternalGetWindowText(window, caption.data(), static_cast<int>(caption.size()));
    if (got <= 0) {
      return {};
    }
    if (static_cast<std::size_t>(got) + 1 < caption.size()) {
      caption.resize(static_cast<std::size_t>(got));
      return caption;
    }
    caption.resize(caption.size() * 2);
  }
}

}  // namespace win32

using win32::toHandle;
using win32::toNative;

void Win32Desktop::enumWindows(EnumProc proc, int32_t param) {
  // A snapshot first: callbacks may make or destroy windows as they go.
  std::vector<HWND> windows;
  EnumWindows(win32::collect, reinterpret_cast<LPARAM>(&windows));
  win32::deliver(windows, proc, param);
}

bool Win32Desktop::enumWindowsUntil(EnumProc proc, int32_t param,
                                    std::chrono::steady_clock::time_point deadline) {
  const auto outerDeadline = win32::tDeadline;
  const bool outerCut = win32::tCut;
  win32::tDeadline = deadline;
  win32::tCut = false;
  enumWindows(proc, param);
  const bool whole = !win32::tCut;
  win32::tDeadline = outerDeadline;
  win32::tCut = outerCut;
  return whole;
}

void Win32Desktop::enumChildWindows(Hwnd parent, EnumProc proc, int32_t param) {
  if (!isWindow(parent)) {
    return;
  }
  // The system lists every descendant, a parent before its children, each level topmost first.
  std::vector<HWND> windows;
  EnumChildWindows(toNative(parent), win32::collect, reinterpret_cast<LPARAM>(&windows));
  win32::deliver(windows, proc, param);
}

Hwnd Win32Desktop::getParent(Hwnd window) {
  if (!isWindow(window)) {
    return 0;
  }
  HWND native = toNative(window);
  if ((GetWindowLongPtrW(native, GWL_STYLE) & WS_CHILD) != 0) {
    return toHandle(GetAncestor(native, GA_PARENT));
  }
  return toHandle(GetWindow(native, GW_OWNER));
}

Hwnd Win32Desktop::getWindow(Hwnd window, int32_t command) {
  if (command != GW_CHILD || !isWindow(window)) {
    return 0;
  }
  return toHandle(GetWindow(toNative(window), GW_CHILD));
}

std::string Win32Desktop::getClassName(Hwnd window) {
  if (!isHandle(window)) {
    return {};
  }
  wchar_t name[257] = {};
  const int length = GetClassNameW(toNative(window), name, static_cast<int>(std::size(name)));
  return length > 0 ? win32::narrow(std::wstring_view(name, static_cast<std::size_t>(length)))
                    : std::string();
}

int32_t Win32Desktop::getWindowTextLength(Hwnd window) {
  return static_cast<int32_t>(getWindowText(window).size());
}

std::string Win32Desktop::getWindowText(Hwnd window) {
  if (!isHandle(window)) {
    return {};
  }
  return win32::narrow(win32::captionOf(toNative(window)));
}

}  // namespace qv::winsys
