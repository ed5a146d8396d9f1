// The component subcommands on Windows, where the control module is to be a COM server of the
// system's: registering it is regsvr32's work and its type library a resource of its own, so
// until that module exists these say so rather than act on a store that Windows has not.
#include <cstdio>
#include <string>

#include "tools/cli.h"

namespace qv::cli {
namespace {

int notYet(const char* command) {
  complain(std::string(command) +
           " is not on Windows yet: the control module is not a COM server there so far");
  return kNo;
}

}  // namespace

int runRegister(const Arguments&) {
  return notYet("register");
}

int runUnregister(const Arguments&) {
  return notYet("unregister");
}

int runTypelib(const Arguments&) {
  return notYet("typelib");
}

int runResources(const Arguments&) {
  return notYet("resources");
}

}  // namespace qv::cli
