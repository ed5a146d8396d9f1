// The Win32 backend's entry in the table of backends: a Windows program always has its
// session's desktop, so it is there wherever the build runs.
#include <memory>

#include "platform/winsys/win32/win32_desktop.h"
#include "platform/winsys/window_system.h"

namespace qv::winsys {
namespace {

DesktopWords words() {
  return {
      .place = "the Windows desktop",
      .absent = "no Windows desktop",
      .absentWhy = "the process has no window station",
      .absentHelp = "run the program inside a user's session",
      .openHelp = "does this process run inside a user's session?",
      .lostHelp = "it never loses its connection",
  };
}

}  // namespace

extern const BackendEntry kWin32Backend{
    "win32", true, [] { return true; },
    []() -> std::shared_ptr<WindowSystem> { return std::make_shared<Win32Desktop>(); }, words};

}  // namespace qv::winsys
