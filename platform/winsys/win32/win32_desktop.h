// The desktop of a Windows session: hidden windows of the run time's own classes, walked with
// the system's own enumeration, and set-text as WM_SETTEXT sent with a bound. It draws nothing
// and shows nothing; a window it makes is hidden unless asked otherwise.
#pragma once

#include <memory>

#include "platform/winsys/window_system.h"

namespace qv::winsys {

// Every instance speaks for the same session: the windows, hooks and claims are the process's.
class Win32Desktop final : public WindowSystem {
 public:
  Win32Desktop();
  ~Win32Desktop() override;
  Win32Desktop(const Win32Desktop&) = delete;
  Win32Desktop& operator=(const Win32Desktop&) = delete;

  std::string_view name() const override { return "win32"; }
  std::string_view toolkitPlatform() const override { return "windows"; }

  void enumWindows(EnumProc proc, int32_t param) override;
  bool enumWindowsUntil(EnumProc proc, int32_t param,
                        std::chrono::steady_clock::time_point deadline) override;
  void enumChildWindows(Hwnd parent, EnumProc proc, int32_t param) override;
  Hwnd getParent(Hwnd window) override;
  Hwnd getWindow(Hwnd window, int32_t command) override;
  std::string getClassName(Hwnd window) override;
  int32_t getWindowTextLength(Hwnd window) override;
  std::string getWindowText(Hwnd window) override;
  SetTextStatus sendSetText(Hwnd window, std::string_view text) override;

  Hwnd createWindow(const WindowSpec& spec) override;
  void destroyWindow(Hwnd window) override;
  void setCaption(Hwnd window, std::string_view caption) override;
  void setHidden(Hwnd window, bool hidden) override;
  void setParent(Hwnd window, Hwnd parent) override;
  void setTextHook(Hwnd window, TextHook hook) override;
  bool isWindow(Hwnd window) override;
  void allowForeground(Hwnd window) override;
  std::optional<WindowOwner> windowOwner(Hwnd window) override;

  int pump() override;
  void waitForWork(std::chrono::milliseconds timeout) override;
  // An event of the calling thread's that turns set when texts wait in its queue. Texts still
  // on their way arrive as sent messages, which no handle shows: a loop that blocks waits with
  // MsgWaitForMultipleObjectsEx on this handle and QS_SENDMESSAGE (QS_ALLINPUT, for a loop that
  // has input of its own), not past nextRelease(), and pumps when it wakes.
  WaitHandle workHandle() override;
  bool isSending() override;
  std::optional<std::chrono::steady_clock::time_point> nextRelease() override;

  bool claimInstance(std::string_view name, std::string_view id, ClaimMode mode) override;
  void setInstanceBox(std::string_view name, std::string_view id, Hwnd box) override;
  InstanceHolder instanceHolder(std::string_view name, std::string_view id) override;
};

}  // namespace qv::winsys
