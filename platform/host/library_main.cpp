#include "platform/host/library_main.h"

#include <atomic>

namespace qv::host {
namespace {

std::atomic<int> gAttached{0};

}  // namespace

// Per-thread state of the run time is made on first use and ends with its thread, so thread
// notifications have no work to do.
bool LibraryMain(const char* /*module*/, AttachReason reason) {
  if (reason == AttachReason::ProcessAttach) {
    gAttached.fetch_add(1, std::memory_order_relaxed);
  } else if (reason == AttachReason::ProcessDetach) {
    gAttached.fetch_sub(1, std::memory_order_relaxed);
  }
  return true;
}

int attachedModules() {
  return gAttached.load(std::memory_order_relaxed);
}

}  // namespace qv::host
