// The in-process desktop's entry in the table of backends: always there, and met by this
// process alone, so the default takes it only when no other desktop is available.
#include "platform/winsys/memory/memory_desktop.h"
#include "platform/winsys/window_system.h"

namespace qv::winsys {
namespace {

DesktopWords words() {
  return {
      .place = "the in-process desktop",
      .absent = "no in-process desktop",
      .absentWhy = "it cannot fail to be there",
      .absentHelp = "report this as a fault",
      .openHelp = "report this as a fault",
      .lostHelp = "it never loses its connection",
  };
}

}  // namespace

extern const BackendEntry kMemoryBackend{
    "memory", false, [] { return true; },
    []() -> std::shared_ptr<WindowSystem> { return std::make_shared<MemoryDesktop>(); }, words};

}  // namespace qv::winsys
