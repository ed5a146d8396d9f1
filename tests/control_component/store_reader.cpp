// Helper for the registration test: reads the store over and over until its input ends, and
// reports whether it ever saw the control's records half written.
#include <poll.h>
#include <unistd.h>

#include <cstdio>

#include "control/component/ids.h"
#include "platform/com/registry.h"

int main() {
  namespace component = qv::control::component;
  const auto store = qv::com::registry::Store::fromEnvironment();
  long reads = 0, torn = 0, full = 0;
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (poll(&input, 1, 0) > 0)
      break;
    const auto contents = store.load();
    ++reads;
    if (!contents.ok() || contents->skippedLines != 0) {
      ++torn;
      continue;
    }
    const bool progId = contents->findProgId(component::kProgId) != nullptr;
    const bool control = contents->findClass(component::kQuorvaneClsid) != nullptr;
    const bool record = contents->findClass(component::kWindowIDClsid) != nullptr;
    const bool library = contents->typeLibs.count(component::kLibraryId) == 1;
    const bool interfaces = contents->interfaces.count(component::kQuorvaneEarlierIid) == 1;
    if (progId && control && record && library && interfaces)
      ++full;
    else if (progId || control || record || library || interfaces)
      ++torn;
  }
  std::printf("reads %ld torn %ld full %ld\n", reads, torn, full);
  return 0;
}
