// The desktop the messaging commands run on, and the loop that waits on it.
#include <algorithm>
#include <stdexcept>
#include <string_view>

#include "platform/winsys/window_system.h"
#include "tools/cli.h"

namespace qv::cli {

namespace {

// Longer than any command waits: a wait of this long is one without a limit.
constexpr std::chrono::milliseconds kWaitWithoutLimit{std::chrono::hours(24)};

// The backend the commands run on, once openDesktop has chosen it.
const winsys::BackendEntry* gChosen = nullptr;

}  // namespace

std::string desktopPlace() {
  return gChosen != nullptr ? gChosen->words().place : std::string("the desktop");
}

void openDesktop() {
  const winsys::BackendEntry* backend = nullptr;
  try {
    backend = winsys::sessionBackend();
  } catch (const winsys::UnknownDesktop& unknown) {
    throw UsageError{unknown.what()};
  }
  if (backend == nullptr) {
    throw DisplayError{
        "this build has no window system that programs share "
        "(QUORVANE_DESKTOP=memory runs on an in-process desktop)"};
  }
  // Never fall back to the in-process desktop unasked: there the command would meet no other
  // program and report every peer as missing.
  const winsys::DesktopWords words = backend->words();
  if (!backend->available()) {
    throw DisplayError{words.absent + " (" + words.absentWhy + ")"};
  }
  try {
    winsys::selectWindowSystem(backend->name);
  } catch (const std::runtime_error&) {
    throw DisplayError{"cannot open " + words.place};
  }
  gChosen = backend;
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
    // Nothing else wakes a command that waits: without a bound it waits until work comes (the
    // desktop itself wakes for a held text that falls due).
    milliseconds wait = kWaitWithoutLimit;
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
