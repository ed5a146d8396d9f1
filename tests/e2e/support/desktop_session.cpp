/*
 * Builds a throwaway X desktop and drives programs on it purely through command-line tools. The
 * constructor brings up the server, points this process's environment at the server and at fresh
 * folders, and only then runs anything, because the children find the desktop through those
 * variables. Queries and actions go through run(), which collects a tool's output lines, and the
 * readers pick single values out of that text. Since windows come and go on their own, waitFor()
 * polls such queries until they hold. Window ids travel between the methods as strings.
 */
#include "tests/e2e/support/desktop_session.h"

#include "tests/e2e/support/window_manager.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace qv::e2e {
namespace fs = std::filesystem;

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) {
      // The condition may have come true during the last sleep, so it is asked once more. It
      // therefore runs at least once even with a zero deadline, and a slow condition can push the
      // return past the deadline.
      return condition();
    }
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::string CommandResult::text() const {
  std::string joined;
  for (const std::string& line : lines) {
    joined += line + '\n';
  }
  return joined;
}

namespace {

// A name with a slash is taken as it is. An empty PATH entry makes the candidate just the name, so
// it is looked up in the current folder, as a shell does. When no entry matches, the name comes
// back unchanged.
std::string onPath(const std::string& name) {
  if (name.find('/') != std::string::npos) {
    return name;
  }
  std::istringstream path(getenv("PATH") != nullptr ? getenv("PATH") : "/usr/bin:/bin");
  for (std::string dir; std::getline(path, dir, ':');) {
    const fs::path candidate = fs::path(dir) / name;
    if (access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return name;
}

}  // namespace

// argv must hold at least the tool's name, as its first element is read unchecked.
CommandResult run(const std::vector<std::string>& argv, std::chrono::milliseconds deadline) {
  std::vector<std::string> resolved = argv;
  resolved[0] = onPath(argv[0]);
  test::ChildProcess child(resolved);
  child.closeInput();
  CommandResult result;
  const auto until = std::chrono::steady_clock::now() + deadline;
  // All reads share one end time, so a tool that prints steadily gets no fresh allowance per line.
  // The clamp to zero keeps the timeout from going negative once that time has passed.
  while (auto line = child.readLine(std::chrono::duration_cast<std::chrono::milliseconds>(
             std::max(until - std::chrono::steady_clock::now(),
                      std::chrono::steady_clock::duration::zero())))) {
    result.lines.push_back(*line);
  }
  // Even when reading used up the whole deadline, the tool still gets 100 ms to exit, so a call
  // can last that much longer than asked.
  result.status = child.wait(std::chrono::duration_cast<std::chrono::milliseconds>(
      std::max(until - std::chrono::steady_clock::now(),
               std::chrono::steady_clock::duration(std::chrono::milliseconds(100)))));
  return result;
}

bool Program::alive() const {
  // The entry disappears once the process is reaped, so a failed read means it is gone; an
  // unreaped zombie still has one and is told apart by its state letter.
  std::ifstream stat("/proc/" + std::to_string(pid()) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) {
    return false;
  }
  // The state follows the parenthesised command name.
  const auto close = line.rfind(')');
  // The command name may itself contain parentheses, hence the search from the right: in "42 (a)
  // b) S 1" the last one is followed by a space and then the state, S.
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// Link targets are compared as whole paths, so pass an absolute path without symbolic links. A
// process that is gone gives 0, and a descriptor closed during the scan reads as an empty path and
// is not counted.
int Program::descriptorsOn(const fs::path& path) const {
  int count = 0;
  std::error_code error;
  for (const auto& entry :
       fs::directory_iterator("/proc/" + std::to_string(pid()) + "/fd", error)) {
    std::error_code ignored;
    if (fs::read_symlink(entry.path(), ignored) == path) {
      ++count;
    }
  }
  return count;
}

DesktopSession::DesktopSession() : server_(test::Xvfb::start()) {
  std::random_device random;
  root_ = fs::temp_directory_path() /
          ("qv-e2e-" + std::to_string(getpid()) + "-" + std::to_string(random()));
  fs::create_directories(root_ / "registry");
  fs::create_directories(root_ / "runtime");
  fs::create_directories(root_ / "files");
  // The XDG rules want the runtime folder accessible to its owner alone.
  fs::permissions(root_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  scratch_ = root_ / "files";
  setenv("DISPLAY", display().c_str(), 1);
  setenv("QUORVANE_REGISTRY_DIR", (root_ / "registry").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (root_ / "runtime").c_str(), 1);
  // Qt's X11 platform, whatever the calling test environment chose.
  unsetenv("QT_QPA_PLATFORM");
  // Under the sanitizers. A program started here may end at any moment of its start-up (a
  // later viewer copy hands its files over and leaves at once) while Qt's D-Bus thread is
  // still starting; what that thread leaves behind is Qt's, and only a whole stack, which
  // fast unwinding cuts short in Qt's libraries, shows the suppression that it is.
  if (const char* leaks = std::getenv("LSAN_OPTIONS"); leaks != nullptr) {
    setenv("LSAN_OPTIONS", (std::string(leaks) + ":fast_unwind_on_malloc=0").c_str(), 1);
  }
  // Must follow the setenv calls, since the registry variable is what directs the registration
  // into this session's own store.
  const CommandResult registered = run({program("quorvane"), "register", QUORVANE_MODULE_PATH});
  if (registered.status != 0) {
    throw std::runtime_error("e2e: cannot register the control module: " + registered.text());
  }
  // An empty value counts as unset. The manager comes last because starting it needs the display
  // and the scratch folder.
  if (const char* wanted = std::getenv("QUORVANE_E2E_WINDOW_MANAGER"); wanted && *wanted) {
    if (std::string_view(wanted) != "openbox") {
      throw std::runtime_error(std::string("e2e: unknown QUORVANE_E2E_WINDOW_MANAGER ") + wanted +
                               " (openbox is the one there is)");
    }
    manager_ = WindowManager::start(*this, WindowManager::Kind::Openbox);
  }
}

DesktopSession::~DesktopSession() {
  // The order matters: stopping the manager may run xprop against the display, so the server has
  // to outlive it, and the folder goes once both have ended.
  manager_.reset();
  server_.reset();
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

std::string DesktopSession::program(const std::string& name) {
  return std::string(QUORVANE_BIN_DIR) + "/" + name;
}

std::unique_ptr<Program> DesktopSession::start(const std::string& name,
                                               const std::vector<std::string>& args) const {
  std::vector<std::string> argv{program(name)};
  argv.insert(argv.end(), args.begin(), args.end());
  return std::make_unique<Program>(argv);
}

std::vector<std::string> DesktopSession::windows(pid_t pid, const std::string& namePattern,
                                                 bool onlyVisible) const {
  // Without --all, xdotool accepts a window that meets any one of the conditions, such as another
  // process's window with a matching name.
  std::vector<std::string> argv{"xdotool", "search", "--all"};
  if (onlyVisible) {
    argv.push_back("--onlyvisible");
  }
  argv.insert(argv.end(), {"--pid", std::to_string(pid), "--name", namePattern});
  return run(argv).lines;
}

std::optional<std::string> DesktopSession::visibleWindow(pid_t pid,
                                                         const std::string& namePattern) const {
  for (const std::string& window : windows(pid, namePattern, true)) {
    if (mapState(window) == "IsViewable") {
      return window;
    }
  }
  return std::nullopt;
}

std::string DesktopSession::caption(const std::string& window) const {
  const CommandResult result = run({"xprop", "-id", window, "-notype", "_NET_WM_NAME"});
  if (result.status != 0 || result.lines.empty()) {
    return {};
  }
  // _NET_WM_NAME = "text", with quotes and backslashes escaped.
  const std::string& line = result.lines.front();
  // A missing property prints no quotes and gives an empty caption. For "a\"b" the outer quotes
  // bound the loop, the backslash is skipped and the quote after it kept, giving a"b.
  const auto open = line.find('"');
  const auto close = line.rfind('"');
  if (open == std::string::npos || close <= open) {
    return {};
  }
  std::string text;
  for (std::size_t i = open + 1; i < close; ++i) {
    if (line[i] == '\\' && i + 1 < close) {
      ++i;
    }
    text.push_back(line[i]);
  }
  return text;
}

std::string DesktopSession::mapState(const std::string& window) const {
  for (const std::string& line : run({"xwininfo", "-id", window}).lines) {
    const auto at = line.find("Map State: ");
    if (at != std::string::npos) {
      // 11 is the length of the label, so "  Map State: IsViewable" gives "IsViewable".
      return line.substr(at + 11);
    }
  }
  return {};
}

std::string DesktopSession::wmState(const std::string& window) const {
  for (const std::string& line : run({"xprop", "-id", window, "WM_STATE"}).lines) {
    const auto at = line.find("window state: ");
    if (at != std::string::npos) {
      return line.substr(at + 14);
    }
  }
  return {};
}

namespace {

// The id that follows a label in xwininfo's output ("  Parent window id: 0x2a (name)"), as a
// number so that it compares with xdotool's decimal ids.
std::string idAfter(const std::vector<std::string>& lines, const std::string& label) {
  for (const std::string& line : lines) {
    const auto at = line.find(label);
    if (at != std::string::npos) {
      // Base 0 accepts the 0x prefix and parsing stops at the first character that is no digit:
      // "0x2a (name)" becomes "42".
      return std::to_string(std::stoul(line.substr(at + label.size()), nullptr, 0));
    }
  }
  return {};
}

}  // namespace

std::string DesktopSession::parent(const std::string& window) const {
  // xwininfo prints the parent only when asked for the children.
  return idAfter(run({"xwininfo", "-children", "-id", window}).lines, "Parent window id: ");
}

std::string DesktopSession::root() const {
  return idAfter(run({"xwininfo", "-root"}).lines, "Window id: ");
}

std::vector<std::string> DesktopSession::viewableWindows(pid_t pid) const {
  std::vector<std::string> mapped;
  for (const std::string& window : windows(pid, ".*", true)) {
    if (mapState(window) == "IsViewable") {
      mapped.push_back(window);
    }
  }
  return mapped;
}

std::optional<std::string> DesktopSession::waitForDialog(pid_t pid) const {
  std::optional<std::string> dialog;
  // The result of waitFor can be ignored: each poll overwrites dialog, so after a timeout it is
  // empty.
  waitFor([&] { return (dialog = visibleWindow(pid, "^Open$")).has_value(); });
  return dialog;
}

// Each round selects the field's whole text before typing, so a retry replaces what an earlier
// round left. The 15 seconds are checked only between rounds, so the last round may run beyond
// them.
bool DesktopSession::chooseFile(pid_t pid, const std::string& path) const {
  const std::optional<std::string> dialog = waitForDialog(pid);
  if (!dialog) {
    return false;
  }
  const auto shown = [&] { return mapState(*dialog) == "IsViewable"; };
  // The dialog's completer reads folders in the background; one that arrives while the path
  // is typed can take keys or the Return, and the dialog stays. A person types the path
  // again, and so does this, until the dialog is gone.
  const auto until = std::chrono::steady_clock::now() + 15s;
  while (std::chrono::steady_clock::now() < until) {
    // A dialog that closed late, after the previous round's wait, counts as success here, before
    // keys are sent to a window that is gone.
    if (!shown()) {
      return true;
    }
    // Keys go to the focused window; without a window manager nobody else gives the focus.
    if (run({"xdotool", "windowfocus", "--sync", *dialog}).status != 0 ||
        run({"xdotool", "key", "ctrl+a"}).status != 0 ||
        run({"xdotool", "type", "--delay", "2", path}).status != 0 ||
        run({"xdotool", "key", "Return"}).status != 0) {
      return false;
    }
    if (waitFor([&] { return !shown(); }, 3s)) {
      return true;
    }
  }
  return false;
}

bool DesktopSession::cancelDialog(pid_t pid) const {
  const std::optional<std::string> dialog = waitForDialog(pid);
  // True means that Escape was sent, not that the dialog has closed; a caller that depends on that
  // has to wait for it.
  return dialog && run({"xdotool", "windowfocus", "--sync", *dialog}).status == 0 &&
         run({"xdotool", "key", "Escape"}).status == 0;
}

}  // namespace qv::e2e
