// The build steps that write a resource section as a C++ source, for the run time and for a
// module: the section's bytes go into ".qvrsrc" under the symbol each names.
#pragma once

#include <cstdio>
#include <fstream>
#include <span>
#include <string_view>

#include "platform/com/module_resources.h"

namespace qv::com::resources {

// The whole of such a step's main: one argument, the source to write.
inline int makeSectionSource(int argc, char** argv, std::span<const Resource> resources,
                             std::string_view symbol) {
  const char* program = argc > 0 ? argv[0] : "make_resources";
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.cpp\n", program);
    return 2;
  }
  std::ofstream out(argv[1], std::ios::trunc);
  out << sectionSource(serialize(resources), symbol);
  out.close();
  if (!out) {
    std::fprintf(stderr, "%s: cannot write %s\n", program, argv[1]);
    return 1;
  }
  return 0;
}

}  // namespace qv::com::resources
