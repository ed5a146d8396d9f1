// quorvane-module: registers and unregisters a component module through its own exports, for
// the quorvane command. Running a module's registration loads the module, and with it the
// shared run time; the command carries a run time of its own and so never loads one itself:
// one process, one run time.
//   quorvane-module (register | unregister) PATH
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/base/version.h"
#include "platform/com/activation.h"
#include "platform/com/registry.h"

namespace {

constexpr int kOk = 0;
constexpr int kNo = 1;
constexpr int kUsage = 2;

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("quorvane-module %s\n", qv::base::kVersion);
    return kOk;
  }
  const bool registering = argc == 3 && std::strcmp(argv[1], "register") == 0;
  if (argc != 3 || (!registering && std::strcmp(argv[1], "unregister") != 0)) {
    std::fprintf(stderr, "usage: quorvane-module (register | unregister) PATH\n");
    return kUsage;
  }
  const std::string path = argv[2];
  std::string error;
  const qv::com::HResult result =
      registering ? qv::com::registerModule(path, &error) : qv::com::unregisterModule(path, &error);
  if (qv::com::FAILED(result)) {
    std::fprintf(stderr, "quorvane: %s\n", error.c_str());
    return kNo;
  }
  std::printf("%s %s %s %s\n", registering ? "registered" : "unregistered", path.c_str(),
              registering ? "in" : "from",
              qv::com::registry::Store::fromEnvironment().directory().c_str());
  return kOk;
}
