/*
 * Chooses and holds the process's one window system, and keeps the time bounds of sends and walks.
 * The backends compiled in form a fixed table, which the environment variable or a backend's own
 * availability picks from. The chosen desktop is owned by gActive under gLock and mirrored in
 * gCurrent for lock-free reads, so each change has to store both. Send bounds are kept per thread
 * instead.
 */
#include "platform/winsys/window_system.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv::winsys {

// The build writes one line per backend it compiles in; each backend defines its entry.
#define QV_WINSYS_BACKEND(entry) extern const BackendEntry entry;
#include "platform/winsys/backends.inc"
#undef QV_WINSYS_BACKEND

namespace {

const std::vector<const BackendEntry*>& table() {
  static const std::vector<const BackendEntry*> entries = [] {
    std::vector<const BackendEntry*> listed = {
#define QV_WINSYS_BACKEND(entry) &(entry),
#include "platform/winsys/backends.inc"
#undef QV_WINSYS_BACKEND
    };
    // Stable, so that backends of the same kind keep the build's order, which decides between two
    // that are both available.
    std::stable_partition(listed.begin(), listed.end(),
                          [](const BackendEntry* entry) { return entry->shared; });
    return listed;
  }();
  return entries;
}

std::mutex gLock;
std::shared_ptr<WindowSystem> gActive;
// What gActive holds, for readers that take no lock.
std::atomic<WindowSystem*> gCurrent{nullptr};

// The backend QUORVANE_DESKTOP names; null when it names none.
const BackendEntry* named() {
  const char* given = std::getenv("QUORVANE_DESKTOP");
  if (given == nullptr || *given == '\0') {
    return nullptr;
  }
  return &backendNamed(given);
}

const BackendEntry& platformDefault() {
  // Shared entries stand first in the table, so a desktop of this process alone is reached only
  // when no shared one is available.
  for (const BackendEntry* entry : table()) {
    if (entry->available()) {
      return *entry;
    }
  }
  throw std::runtime_error("winsys: this build has no window system that can start here");
}

}  // namespace

namespace {
// The calling thread's bound from a SetTextDeadline in scope; a trivial type, so a plain
// thread_local holds it on every platform.
thread_local std::optional<std::chrono::steady_clock::time_point> tSetTextDeadline;
}  // namespace

// Without a scope every call counts afresh from now, so a sender should ask once and keep the
// moment.
std::chrono::steady_clock::time_point setTextDeadline() {
  return tSetTextDeadline ? *tSetTextDeadline : std::chrono::steady_clock::now() + kSetTextTimeout;
}

// The outer bound is saved before the body overwrites it. Scopes must end on their own thread,
// innermost first.
SetTextDeadline::SetTextDeadline(std::optional<std::chrono::steady_clock::time_point> at)
    : outer_(tSetTextDeadline) {
  tSetTextDeadline = at;
}

SetTextDeadline::~SetTextDeadline() {
  tSetTextDeadline = outer_;
}

std::chrono::milliseconds walkTimeout() {
  const char* given = std::getenv("QUORVANE_WALK_TIMEOUT_MS");
  if (given == nullptr) {
    return kWalkTimeout;
  }
  long long ms = 0;
  const char* end = given + std::strlen(given);
  const auto [at, error] = std::from_chars(given, end, ms);
  // The whole value must be a number from 1 to 5000: "250" gives 250 ms, while "", "250ms", "0"
  // and "6000" leave the default.
  if (error != std::errc() || at != end || ms < 1 || ms > kWalkTimeout.count()) {
    return kWalkTimeout;
  }
  return std::chrono::milliseconds(ms);
}

std::span<const BackendEntry* const> backends() {
  return table();
}

const BackendEntry& backendNamed(std::string_view name) {
  std::vector<std::string_view> names;
  for (const BackendEntry* entry : table()) {
    if (entry->name == name) {
      return *entry;
    }
    names.push_back(entry->name);
  }
  std::sort(names.begin(), names.end());
  std::string list;
  for (std::string_view each : names) {
    list += (list.empty() ? "" : " or ") + std::string(each);
  }
  throw UnknownDesktop("QUORVANE_DESKTOP is \"" + std::string(name) + "\"; it takes " + list +
                       (names.size() == 1 ? " (the only window system of this build)" : ""));
}

const BackendEntry* sessionBackend() {
  if (const BackendEntry* chosen = named()) {
    return chosen;
  }
  const BackendEntry* first = nullptr;
  for (const BackendEntry* entry : table()) {
    // Unlike platformDefault, this passes over an unshared desktop even when it is available.
    if (!entry->shared) {
      continue;
    }
    if (entry->available()) {
      return entry;
    }
    first = first != nullptr ? first : entry;
  }
  return first;
}

WindowSystem& activeWindowSystem() {
  // Asked at every call of a walk's callbacks, so the desktop once made is read without the
  // lock; a change is published under it.
  if (WindowSystem* current = gCurrent.load(std::memory_order_acquire)) {
    return *current;
  }
  std::lock_guard lock(gLock);
  // Checked again under the lock, as another thread may have made the desktop meanwhile. create()
  // runs with gLock held, so it must not call activeWindowSystem. If it throws, gActive stays
  // empty and the next call tries again.
  if (!gActive) {
    const BackendEntry* chosen = named();
    gActive = (chosen != nullptr ? *chosen : platformDefault()).create();
  }
  gCurrent.store(gActive.get(), std::memory_order_release);
  return *gActive;
}

void selectWindowSystem(std::string_view name) {
  // Made before the lock is taken: a backend that cannot start throws here and leaves the active
  // one in place.
  auto system = backendNamed(name).create();
  std::lock_guard lock(gLock);
  gActive = std::move(system);
  gCurrent.store(gActive.get(), std::memory_order_release);
}

std::shared_ptr<WindowSystem> installWindowSystem(std::shared_ptr<WindowSystem> system) {
  std::lock_guard lock(gLock);
  // After the swap `system` keeps the previous desktop alive for the caller. Installing null
  // clears both, and the next activeWindowSystem chooses anew.
  std::swap(gActive, system);
  gCurrent.store(gActive.get(), std::memory_order_release);
  return system;
}

}  // namespace qv::winsys
