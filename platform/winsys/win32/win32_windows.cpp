// The windows of our own classes: registering the classes, the window procedure they share,
// and making, moving, captioning and destroying windows.
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/base/process.h"
#include "platform/base/utf.h"
#include "platform/winsys/win32/win32_desktop.h"
#include "platform/winsys/win32/win32_internal.h"

namespace qv::winsys {
namespace win32 {
namespace {

std::mutex& captionLock() {
  static std::mutex lock;
  return lock;
}

// Our windows take a caption only from their own process: a text from elsewhere goes to a
// text box's hook, and any other window of ours refuses it unchanged. A window's record is
// made at its first message and freed at its last, which the analyzer cannot follow.
// NOLINTBEGIN(clang-analyzer-cplusplus.NewDeleteLeaks)
LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_NCCREATE:
      SetWindowLongPtrW(window, 0, reinterpret_cast<LONG_PTR>(new WindowRecord));
      break;
    case WM_SETTEXT:
      if (InSendMessage()) {
        return receiveSetText(window, wParam, lParam);
      }
      break;
    case WM_COPYDATA:
      return receiveSlice(window, wParam, lParam);
    case kCaptionMessage:
      // Anyone can send this message; it only ever applies a caption this process asked for.
      if (WindowRecord* record = recordOf(window)) {
        std::optional<std::wstring> caption;
        {
          std::lock_guard guard(captionLock());
          caption.swap(record->wantedCaption);
        }
        if (caption) {
          DefWindowProcW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(caption->c_str()));
        }
      }
      return 0;
    case WM_CLOSE:
      // Nobody closes the run time's windows from outside; they go with their owner.
      return 0;
    case WM_DESTROY:
      if (WindowRecord* record = recordOf(window)) {
        orphanOutstanding(*record);
      }
      break;
    case WM_NCDESTROY:
      delete recordOf(window);
      SetWindowLongPtrW(window, 0, 0);
      break;
    default:
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}
// NOLINTEND(clang-analyzer-cplusplus.NewDeleteLeaks)

// Whether a window is one of this process's.
bool ownProcess(HWND window) {
  DWORD process = 0;
  return GetWindowThreadProcessId(window, &process) != 0 && process == GetCurrentProcessId();
}

bool ownThread(HWND window) {
  return GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId();
}

// Where a new window goes among its siblings: on top, as the walk expects of a new one. The
// system puts a new child at the bottom.
void raise(HWND window) {
  SetWindowPos(window, HWND_TOP, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOREDRAW | SWP_NOOWNERZORDER);
}

}  // namespace

std::wstring wide(std::string_view utf8) {
  const std::u16string units = base::fromUtf8(utf8);
  return {units.begin(), units.end()};
}

std::string narrow(std::wstring_view utf16) {
  return base::toUtf8(
      std::u16string_view(reinterpret_cast<const char16_t*>(utf16.data()), utf16.size()));
}

HINSTANCE moduleHandle() {
  static const HINSTANCE module = [] {
    HMODULE found = nullptr;
    GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(&windowProc), &found);
    return found;
  }();
  return module;
}

std::wstring ownClass(const std::string& name) {
  static std::mutex lock;
  static std::set<std::wstring> registered;
  std::wstring className = wide(name);
  if (className.empty() || className.size() > 256) {
    return {};
  }
  std::lock_guard guard(lock);
  if (registered.count(className) != 0) {
    return className;
  }
  WNDCLASSEXW windowClass = {};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = windowProc;
  windowClass.cbWndExtra = sizeof(LONG_PTR);
  windowClass.hInstance = moduleHandle();
  windowClass.lpszClassName = className.c_str();
  if (RegisterClassExW(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return {};
  }
  registered.insert(className);
  return className;
}

WindowRecord* recordOf(HWND window) {
  if (window == nullptr || !ownProcess(window) ||
      GetWindowLongPtrW(window, GWLP_WNDPROC) != reinterpret_cast<LONG_PTR>(&windowProc)) {
    return nullptr;
  }
  return fromBits<WindowRecord*>(static_cast<uintptr_t>(GetWindowLongPtrW(window, 0)));
}

}  // namespace win32

using win32::toHandle;
using win32::toNative;

Win32Desktop::Win32Desktop() = default;
Win32Desktop::~Win32Desktop() = default;

Hwnd Win32Desktop::createWindow(const WindowSpec& spec) {
  const std::wstring className = win32::ownClass(spec.className);
  if (className.empty()) {
    return 0;
  }
  HWND parent = nullptr;
  if (spec.parent != 0) {
    if (!isWindow(spec.parent)) {
      return 0;
    }
    parent = toNative(spec.parent);
  } else if (spec.owner != 0) {
    if (!isWindow(spec.owner)) {
      return 0;
    }
    parent = toNative(spec.owner);
  }
  const DWORD style = spec.parent != 0 ? WS_CHILD | WS_CLIPSIBLINGS : WS_POPUP;
  const DWORD extended = spec.parent != 0 ? 0 : WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE;
  const std::wstring caption = win32::wide(spec.caption);
  // A handle with its top bit set cannot be named through the seam; the next one can.
  for (int attempt = 0; attempt < 16; ++attempt) {
    HWND window = CreateWindowExW(extended, className.c_str(), caption.c_str(), style, 0, 0, 0, 0,
                                  parent, nullptr, win32::moduleHandle(), nullptr);
    if (window == nullptr) {
      return 0;
    }
    const Hwnd handle = toHandle(window);
    if (handle <= 0) {
      DestroyWindow(window);
      continue;
    }
    win32::raise(window);
    if (!spec.hidden) {
      ShowWindow(window, SW_SHOWNA);
    }
    return handle;
  }
  return 0;
}

void Win32Desktop::destroyWindow(Hwnd window) {
  // Only its own thread can destroy a window; for another's, that thread does it.
  if (isWindow(window) && win32::ownThread(toNative(window))) {
    DestroyWindow(toNative(window));
    // Only now, with the window gone, may its senders learn so.
    win32::answerOrphans(win32::threadState());
  }
}

void Win32Desktop::setCaption(Hwnd window, std::string_view caption) {
  if (!isWindow(window)) {
    return;
  }
  HWND native = toNative(window);
  std::wstring text = win32::wide(caption);
  win32::WindowRecord* record = win32::recordOf(native);
  if (record == nullptr) {
    if (win32::ownThread(native)) {
      SetWindowTextW(native, text.c_str());
    }
    return;
  }
  if (win32::ownThread(native)) {
    DefWindowProcW(native, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    return;
  }
  {
    std::lock_guard guard(win32::captionLock());
    record->wantedCaption = std::move(text);
  }
  DWORD_PTR ignored = 0;
  SendMessageTimeoutW(native, win32::kCaptionMessage, 0, 0, SMTO_NORMAL,
                      static_cast<UINT>(kSetTextTimeout.count()), &ignored);
}

void Win32Desktop::setHidden(Hwnd window, bool hidden) {
  if (!isWindow(window)) {
    return;
  }
  SetWindowPos(toNative(window), nullptr, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER |
                   (hidden ? SWP_HIDEWINDOW : SWP_SHOWWINDOW));
}

void Win32Desktop::setParent(Hwnd window, Hwnd parent) {
  if (!isWindow(window) || (parent != 0 && !isWindow(parent))) {
    return;
  }
  HWND native = toNative(window);
  // A child has WS_CHILD and a top-level has not, whichever way the window moves.
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(native, GWL_STYLE));
  const DWORD wanted = parent != 0
                           ? (style & ~static_cast<DWORD>(WS_POPUP)) | WS_CHILD | WS_CLIPSIBLINGS
                           : (style & ~static_cast<DWORD>(WS_CHILD)) | WS_POPUP;
  if (wanted != style) {
    SetWindowLongPtrW(native, GWL_STYLE, static_cast<LONG_PTR>(wanted));
  }
  SetParent(native, parent != 0 ? toNative(parent) : nullptr);
  win32::raise(native);
}

void Win32Desktop::setTextHook(Hwnd window, TextHook hook) {
  if (!isHandle(window)) {
    return;
  }
  if (win32::WindowRecord* record = win32::recordOf(toNative(window))) {
    record->hook = hook ? std::make_shared<const TextHook>(std::move(hook)) : nullptr;
  }
}

bool Win32Desktop::isWindow(Hwnd window) {
  return isHandle(window) && IsWindow(toNative(window)) != FALSE;
}

void Win32Desktop::allowForeground(Hwnd window) {
  DWORD process = 0;
  // Windows refuses unless this program may take the foreground itself (the user just
  // started it, say), which is all that is asked here: nothing to report.
  if (isHandle(window) && GetWindowThreadProcessId(toNative(window), &process) != 0 &&
      process != GetCurrentProcessId()) {
    AllowSetForegroundWindow(process);
  }
}

std::optional<WindowOwner> Win32Desktop::windowOwner(Hwnd window) {
  if (!isHandle(window)) {
    return std::nullopt;
  }
  DWORD process = 0;
  if (GetWindowThreadProcessId(toNative(window), &process) == 0) {
    return std::nullopt;
  }
  WindowOwner owner{static_cast<int64_t>(process), {}};
  if (process == GetCurrentProcessId()) {
    owner.program = base::programName();
    return owner;
  }
  HANDLE handle = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process);
  if (handle != nullptr) {
    wchar_t path[MAX_PATH * 4];
    DWORD length = static_cast<DWORD>(std::size(path));
    if (QueryFullProcessImageNameW(handle, 0, path, &length) != 0) {
      std::wstring_view whole(path, length);
      const std::size_t slash = whole.find_last_of(L"\\/");
      owner.program =
          win32::narrow(slash == std::wstring_view::npos ? whole : whole.substr(slash + 1));
    }
    CloseHandle(handle);
  }
  return owner;
}

}  // namespace qv::winsys
