// Build step: writes the library's resource section as a C++ source that places the bytes in
// the ".qvrsrc" section of the module.
#include <cstdio>
#include <fstream>

#include "control/component/resource_content.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_resources OUTPUT.cpp\n");
    return 2;
  }
  namespace resources = qv::com::resources;
  const std::vector<std::uint8_t> bytes =
      resources::serialize(qv::control::component::libraryResources());
  std::ofstream out(argv[1], std::ios::trunc);
  out << resources::sectionSource(bytes, "qvResourceSection");
  out.close();
  if (!out) {
    std::fprintf(stderr, "make_resources: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
