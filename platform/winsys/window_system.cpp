/*
 * Keeps the process's current window system behind gLock and hands it out, making it on the first
 * request unless one was chosen or installed before.
 */
#include "platform/winsys/window_system.h"

#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include "platform/winsys/memory_desktop.h"
#if QUORVANE_HAVE_X11
#include "platform/winsys/x11_desktop.h"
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

WindowSystem& activeWindowSystem() {
  std::lock_guard lock(gLock);
  if (!gActive) {
    const char* display = std::getenv("DISPLAY");
    // An empty DISPLAY counts as unset. If open throws, gActive stays empty and the next call
    // tries again.
    gActive = open(display != nullptr && *display != '\0' ? Backend::X11 : Backend::Memory);
  }
  return *gActive;
}

void selectWindowSystem(Backend backend) {
  // Opened before gActive is touched, so a failure leaves the active system in place.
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
