// The desktop of an X server, reached over xcb: one connection per thread, windows owned by
// the thread whose connection made them, and the set-text protocol between their owners.
// It publishes unmapped InputOnly windows only; it never draws or maps anything.
#pragma once

#include <memory>
#include <string>

#include "platform/base/export.h"
#include "platform/winsys/window_system.h"

namespace qv::winsys {

// Other binaries reach it only through create(), as a WindowSystem: nothing else of the
// backend leaves the run time.
class X11Desktop final : public WindowSystem {
 public:
  // Throws std::runtime_error("X11: cannot open display <name>") when the server is not there.
  QV_EXPORT static std::shared_ptr<WindowSystem> create(const char* display);
  ~X11Desktop() override;
  X11Desktop(const X11Desktop&) = delete;
  X11Desktop& operator=(const X11Desktop&) = delete;

  std::string_view name() const override { return "x11"; }
  std::string_view toolkitPlatform() const override { return "xcb"; }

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
  SetTextStatus sendCheckedText(Hwnd window, std::string_view text) override;

  Hwnd createWindow(const WindowSpec& description) override;
  void destroyWindow(Hwnd window) override;
  void setCaption(Hwnd window, std::string_view caption) override;
  void setHidden(Hwnd window, bool hidden) override;
  void setParent(Hwnd window, Hwnd parent) override;
  void setTextHook(Hwnd window, TextHook hook) override;
  bool isWindow(Hwnd window) override;
  void setPublishing(Publishing publishing) override;
  std::optional<WindowOwner> windowOwner(Hwnd window) override;
  std::vector<std::optional<WindowOwner>> windowOwners(std::span<const Hwnd> windows) override;

  int pump() override;
  void waitForWork(std::chrono::milliseconds timeout) override;
  WaitHandle workHandle() override;
  bool hungUp() override;
  bool isSending() override;
  std::optional<std::chrono::steady_clock::time_point> nextRelease() override;

  bool claimInstance(std::string_view name, std::string_view id, ClaimMode mode) override;
  void setInstanceBox(std::string_view name, std::string_view id, Hwnd box) override;
  InstanceHolder instanceHolder(std::string_view name, std::string_view id) override;

  struct Shared;

 private:
  explicit X11Desktop(std::shared_ptr<Shared> shared);

  std::shared_ptr<Shared> x11_;
};

// How messages name the display `display` (":0"): "the X display :0".
std::string x11Place(const std::string& display);

}  // namespace qv::winsys
