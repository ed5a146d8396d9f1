// A private desktop for end-to-end tests: its own Xvfb, registration store and runtime
// folder, named in this process's environment so that every program started from here uses
// them. Programs are driven with xdotool as a person would and checked with xprop, xwininfo
// and /proc, never from inside.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/xvfb.h"

namespace qv::e2e {

using namespace std::chrono_literals;

// Polls until the condition holds or the deadline passes; answers the condition's last value.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds deadline = 15s);

struct CommandResult {
  int status = -1;  // -1: killed or timed out
  std::vector<std::string> lines;
  std::string text() const;
};

// Runs a tool to its end (found on PATH when the name has no slash); never waits past the
// deadline.
CommandResult run(const std::vector<std::string>& argv, std::chrono::milliseconds deadline = 15s);

// A program started by a test, killed and reaped when the object goes.
class Program {
 public:
  explicit Program(const std::vector<std::string>& argv) : process_(argv) {}
  pid_t pid() const { return process_.pid(); }
  // Not ended and not a zombie.
  bool alive() const;
  // Waits for the end; the exit status, or -1 when it did not end in time.
  int wait(std::chrono::milliseconds deadline = 15s) { return process_.wait(deadline); }
  void signal(int number) { process_.signal(number); }
  // Open descriptors that name the path (from /proc/PID/fd).
  int descriptorsOn(const std::filesystem::path& path) const;

 private:
  test::ChildProcess process_;
};

class WindowManager;

class DesktopSession {
 public:
  // Starts Xvfb, makes the store and registers the control module in it, and starts the window
  // manager that QUORVANE_E2E_WINDOW_MANAGER names ("openbox"), if any; throws on failure.
  DesktopSession();
  ~DesktopSession();
  DesktopSession(const DesktopSession&) = delete;
  DesktopSession& operator=(const DesktopSession&) = delete;

  const std::string& display() const { return server_->display(); }
  // A scratch folder for the test's files, removed with the session.
  const std::filesystem::path& scratch() const { return scratch_; }
  // A built program of the project by file name ("Solodoc", "quorvane").
  static std::string program(const std::string& name);

  std::unique_ptr<Program> start(const std::string& name,
                                 const std::vector<std::string>& args = {}) const;

  // --- Windows, found and read from outside ---

  // Top-level windows of a process whose name matches the pattern (xdotool's regex).
  std::vector<std::string> windows(pid_t pid, const std::string& namePattern,
                                   bool onlyVisible = false) const;
  std::optional<std::string> visibleWindow(pid_t pid, const std::string& namePattern) const;
  // _NET_WM_NAME of a window, empty when it has none or is gone.
  std::string caption(const std::string& window) const;
  // "IsViewable", "IsUnMapped" or "IsUnviewable"; empty when the window is gone.
  std::string mapState(const std::string& window) const;
  // The state a window manager gave the window in WM_STATE ("Normal", "Iconic", "Withdrawn");
  // empty when no manager has set one or the window is gone.
  std::string wmState(const std::string& window) const;
  // The window's parent: the root, or the frame a window manager put it in; empty when gone.
  std::string parent(const std::string& window) const;
  std::string root() const;
  // Windows the process has mapped (viewable), whatever their name.
  std::vector<std::string> viewableWindows(pid_t pid) const;

  // --- A person's actions ---

  // Waits for the process's open-file dialog, types the path into it and presses Return, again
  // while the dialog stays; true once the dialog is gone.
  bool chooseFile(pid_t pid, const std::string& path) const;
  // Whether the session runs under a window manager of its own choosing.
  bool managed() const { return manager_ != nullptr; }

  // Waits for the dialog and presses Escape.
  bool cancelDialog(pid_t pid) const;
  // The dialog's window once it is shown.
  std::optional<std::string> waitForDialog(pid_t pid) const;

 private:
  std::unique_ptr<test::Xvfb> server_;
  std::filesystem::path root_;
  std::filesystem::path scratch_;
  std::unique_ptr<WindowManager> manager_;
};

}  // namespace qv::e2e
