// Writes QuorvaneCTL's type library as the system's, from the model the member tables make:
//   quorvane_make_typelib FILE
// It runs at build time, under Wine when the build is a cross build; the module carries the
// file as its TYPELIB resource.
#include <cstdio>
#include <string>

#include "control/component/library_model.h"
#include "platform/com/windows/type_library_create.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quorvane_make_typelib FILE\n");
    return 2;
  }
  const std::string path = argv[1];
  const std::string problem = qv::com::windows::createSystemTypeLibrary(
      qv::control::component::makeLibraryModel(), std::wstring(path.begin(), path.end()));
  if (!problem.empty()) {
    std::fprintf(stderr, "quorvane_make_typelib: %s\n", problem.c_str());
    return 1;
  }
  return 0;
}
