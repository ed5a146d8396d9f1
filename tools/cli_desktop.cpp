// The desktop the messaging commands run on, and the loop that waits on it.
#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "platform/winsys/window_system.h"
#include "tools/cli.h"

namespace qv::cli {

std::string displayName() {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr ? std::string(display) : std::string();
}

void openDesktop() {
  const char* chosen = std::getenv("QUORVANE_DESKTOP");
  const std::string_view kind = chosen != nullptr ? chosen : "";
  if (kind == "memory") {
    winsys::selectWindowSystem(winsys::Backend::Memory);
    return;
  }
  if (!kind.empty() && kind != "x11") {
    throw UsageError{"QUORVANE_DESKTOP is \"" + std::string(kind) + "\"; it takes memory or x11"};
  }
  // Never fall back to the in-process desktop: there the command would meet no other
  // program and report every peer as missing.
  const std::string display = displayName();
  if (display.empty()) {
    throw DisplayError{"no X display (DISPLAY is not set)"};
  }
  try {
    winsys::selectWindowSystem(winsys::Backend::X11);
  } catch (const std::runtime_error&) {
    throw DisplayError{"cannot open the X display " + display};
  }
}

void openOneShotDesktop() {
  openDesktop();
  winsys::activeWindowSystem().setPublishing(winsys::Publishing::Deferred);
}

void pumpUntil(const std::function<bool()>& done,
               std::optional<std::chrono::steady_clock::time_point> until) {
  using std::chrono::milliseconds;
  auto& desktop = winsys::activeWindowSystem();
  while (!done()) {
    desktop.pump();
    if (done()) {
      return;
    }
    milliseconds wait{200};
    if (until) {
      const auto left = std::chrono::ceil<milliseconds>(*until - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        return;
      }
      wait = std::min(wait, left);
    }
    desktop.waitForWork(wait);
  }
}

}  // namespace qv::cli
