// A real window manager on a test's private desktop: twm, for the few tests that need what
// only a manager does (windows taken into frames of its own, minimised and given back on
// request), set up to place windows without asking and to use the server's built-in font;
// or openbox, the reparenting manager of desktops people use, under which the whole
// end-to-end suite runs again (QUORVANE_E2E_WINDOW_MANAGER=openbox). Neither manages the
// focus for the tests.
#pragma once

#include <memory>
#include <string>

#include "tests/e2e/support/desktop_session.h"

namespace qv::e2e {

class WindowManager {
 public:
  enum class Kind { Twm, Openbox };

  // Starts the manager on the session's display and waits until it manages new windows;
  // throws std::runtime_error when it is missing or does not take over in time.
  static std::unique_ptr<WindowManager> start(const DesktopSession& session, Kind kind = Kind::Twm);
  // Stops the manager when the test has not.
  ~WindowManager();
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

  bool running() const { return process_->alive(); }
  // Asks the manager to leave, which gives its windows back to the root; true once it ended.
  bool stop();

 private:
  WindowManager(std::unique_ptr<Program> process, std::string display, std::string log)
      : process_(std::move(process)), display_(std::move(display)), log_(std::move(log)) {}
  std::string log() const;

  std::unique_ptr<Program> process_;
  std::string display_;
  std::string log_;
};

}  // namespace qv::e2e
