#include "platform/winsys/window_system.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "platform/winsys/memory/memory_desktop.h"
#if QUORVANE_HAVE_X11
#include "platform/winsys/x11/x11_desktop.h"
#endif

namespace qv::winsys {
namespace {

std::mutex gLock;
std::shared_ptr<WindowSystem> gActive;

std::shared_ptr<WindowSystem> open(Backend backend) {
  if (backend == Backend::Memory) {
    return std::make_shared<MemoryDesktop>();
  }
#if QUORVANE_HAVE_X11
  return X11Desktop::create(std::getenv("DISPLAY"));
#else
  throw std::runtime_error("winsys: this build has no X11 backend");
#endif
}

}  // namespace

std::chrono::milliseconds walkTimeout() {
  const char* given = std::getenv("QUORVANE_WALK_TIMEOUT_MS");
  if (given == nullptr) {
    return kWalkTimeout;
  }
  long long ms = 0;
  const char* end = given + std::strlen(given);
  const auto [at, error] = std::from_chars(given, end, ms);
  if (error != std::errc() || at != end || ms < 1 || ms > kWalkTimeout.count()) {
    return kWalkTimeout;
  }
  return std::chrono::milliseconds(ms);
}

WindowSystem& activeWindowSystem() {
  std::lock_guard lock(gLock);
  if (!gActive) {
    const char* display = std::getenv("DISPLAY");
    gActive = open(display != nullptr && *display != '\0' ? Backend::X11 : Backend::Memory);
  }
  return *gActive;
}

void selectWindowSystem(Backend backend) {
  auto system = open(backend);
  std::lock_guard lock(gLock);
  gActive = std::move(system);
}

std::shared_ptr<WindowSystem> installWindowSystem(std::shared_ptr<WindowSystem> system) {
  std::lock_guard lock(gLock);
  std::swap(gActive, system);
  return system;
}

}  // namespace qv::winsys
