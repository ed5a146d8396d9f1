// An in-process desktop: top-level windows, owned pop-ups and children in Z order, hidden
// windows, windows owned by the thread that made them, and a synchronous set-text across
// threads. It is the default when no display is set and the deterministic desktop of tests.
#pragma once

#include <functional>
#include <memory>

#include "platform/base/export.h"
#include "platform/winsys/window_system.h"

namespace qv::winsys {

class QV_EXPORT MemoryDesktop final : public WindowSystem {
 public:
  MemoryDesktop();
  ~MemoryDesktop() override;
  MemoryDesktop(const MemoryDesktop&) = delete;
  MemoryDesktop& operator=(const MemoryDesktop&) = delete;

  std::string_view name() const override { return "memory"; }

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
  std::optional<WindowOwner> windowOwner(Hwnd window) override;

  int pump() override;
  void waitForWork(std::chrono::milliseconds timeout) override;
  WaitHandle workHandle() override;
  bool isSending() override;
  std::optional<std::chrono::steady_clock::time_point> nextRelease() override;

  bool claimInstance(std::string_view name, std::string_view id, ClaimMode mode) override;
  void setInstanceBox(std::string_view name, std::string_view id, Hwnd box) override;
  InstanceHolder instanceHolder(std::string_view name, std::string_view id) override;

  // --- Fault injection for tests ---

  // Called with the window about to be queried, before each of the six read operations
  // (getParent, getWindow, getClassName, getWindowTextLength, getWindowText and the start of
  // enumChildWindows). A test may destroy windows from here to make one vanish mid-walk.
  // The observer runs without the desktop's lock held.
  using QueryObserver = std::function<void(Hwnd window)>;
  void setQueryObserver(QueryObserver observer);

  // How many read operations have been answered so far; tests use it to check walk costs.
  long queryCount() const;

 private:
  struct State;
  std::unique_ptr<State> memory_;
};

}  // namespace qv::winsys
