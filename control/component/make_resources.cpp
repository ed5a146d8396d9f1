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
  namespace component = qv::control::component;
  const std::vector<std::uint8_t> bytes =
      component::resources::serialize(component::libraryResources());
  std::ofstream out(argv[1], std::ios::trunc);
  out << "// Made by make_resources from the library's type library and resource tables.\n"
         "// The section is kept even though no code refers to it: tools read it from the file.\n"
         "__attribute__((section(\".qvrsrc\"), used, aligned(8))) extern const unsigned char\n"
         "    qvResourceSection[] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out << (i % 16 == 0 ? "\n    " : " ") << static_cast<unsigned>(bytes[i]) << ",";
  }
  out << "\n};\n";
  out.close();
  if (!out) {
    std::fprintf(stderr, "make_resources: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
