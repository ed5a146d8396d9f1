// Build step: writes the run time's resource section (its type library) as a C++ source
// that places the bytes in the ".qvrsrc" section of the run time. It is built from the
// sources that describe the library rather than linked with the run time it describes.
#include <cstdio>
#include <fstream>

#include "platform/com/runtime_library.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_runtime_resources OUTPUT.cpp\n");
    return 2;
  }
  namespace resources = qv::com::resources;
  const std::vector<std::uint8_t> bytes =
      resources::serialize(qv::com::runtime::runtimeResources());
  std::ofstream out(argv[1], std::ios::trunc);
  out << resources::sectionSource(bytes, "qvRuntimeResourceSection");
  out.close();
  if (!out) {
    std::fprintf(stderr, "make_runtime_resources: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
