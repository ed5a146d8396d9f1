#include "tests/e2e/support/window_manager.h"

#include <signal.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace qv::e2e {
namespace fs = std::filesystem;

namespace {

// Windows are placed where the manager likes instead of waiting for a click, and every font
// is the one Xvfb carries built in, so that no font package is needed.
constexpr const char* kConfiguration =
    "RandomPlacement\n"
    "NoGrabServer\n"
    "TitleFont \"fixed\"\n"
    "ResizeFont \"fixed\"\n"
    "MenuFont \"fixed\"\n"
    "IconFont \"fixed\"\n"
    "IconManagerFont \"fixed\"\n";

// How long a manager may take to start: a manager is a program of its own that loads its
// configuration and fonts first, and a machine running a sanitizer build of every test at once
// can take longer than the tests' usual bound for that.
constexpr std::chrono::seconds kManagerStart{60};

// A window of its own, mapped; the manager has taken over once it gives the window a state.
bool managesNewWindows(const DesktopSession& session) {
  const std::string name = "qv-e2e-probe-" + std::to_string(std::random_device()());
  const Program probe(
      {"/bin/sh", "-c", "exec xev -display \"$1\" -name \"$2\"", "sh", session.display(), name});
  return waitFor(
      [&] {
        for (const std::string& window :
             run({"xdotool", "search", "--name", '^' + name + '$'}).lines) {
          if (session.wmState(window) == "Normal") {
            return true;
          }
        }
        return false;
      },
      kManagerStart);
}

}  // namespace

std::unique_ptr<WindowManager> WindowManager::start(const DesktopSession& session, Kind kind) {
  const std::string name = kind == Kind::Twm ? "twm" : "openbox";
  if (run({"/bin/sh", "-c", "command -v " + name}).status != 0) {
    throw std::runtime_error("e2e: " + name + " is missing; install it: apt-get install -y " +
                             "--no-install-recommends " + name);
  }
  const fs::path log = session.scratch() / ("." + name + ".log");
  std::unique_ptr<Program> process;
  if (kind == Kind::Twm) {
    const fs::path configuration = session.scratch() / ".twmrc";
    std::ofstream(configuration) << kConfiguration;
    // The C locale keeps twm from asking for font sets the built-in font cannot fill; exec
    // keeps the process id the manager's own so that signals reach it.
    process = std::make_unique<Program>(std::vector<std::string>{
        "/bin/sh", "-c", "exec env LC_ALL=C twm -display \"$1\" -f \"$2\" >\"$3\" 2>&1", "sh",
        session.display(), configuration, log});
  } else {
    // Its own configuration folder, so that no user's settings reach the test; its defaults
    // are those of a fresh desktop.
    process = std::make_unique<Program>(std::vector<std::string>{
        "/bin/sh", "-c",
        "exec env DISPLAY=\"$1\" XDG_CONFIG_HOME=\"$2\" openbox --sm-disable >\"$3\" 2>&1", "sh",
        session.display(), session.scratch() / ".config", log});
  }
  std::unique_ptr<WindowManager> manager(
      new WindowManager(std::move(process), session.display(), log));
  if (!managesNewWindows(session) || !manager->running()) {
    throw std::runtime_error("e2e: " + name + " does not manage windows on " + session.display() +
                             ": " + manager->log());
  }
  // twm gives the focus to the window under the pointer; keep the pointer in the corner no
  // window is placed in, so that only the tests move the focus.
  const CommandResult size = run({"xdotool", "getdisplaygeometry"});
  std::istringstream geometry(size.lines.empty() ? std::string() : size.lines.front());
  int width = 0;
  int height = 0;
  if (!(geometry >> width >> height) ||
      run({"xdotool", "mousemove", "--sync", std::to_string(width - 1), std::to_string(height - 1)})
              .status != 0) {
    throw std::runtime_error("e2e: cannot move the pointer out of the way: " + size.text());
  }
  return manager;
}

WindowManager::~WindowManager() {
  if (running()) {
    stop();
  }
}

bool WindowManager::stop() {
  process_->signal(SIGTERM);
  // twm acts on a signal when an event wakes it, and one that lands just before it blocks waits
  // for the next event; touch the root, whose properties it watches, until it has gone.
  const bool ended = waitFor([&] {
    if (!running()) {
      return true;
    }
    run({"xprop", "-display", display_, "-root", "-f", "_QV_E2E_WAKE", "8s", "-set", "_QV_E2E_WAKE",
         "1"});
    return false;
  });
  process_->wait();
  return ended;
}

std::string WindowManager::log() const {
  std::ifstream in(log_);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace qv::e2e
