// Writes the seed corpus of the fuzzers from what the product itself writes, so the seeds
// stay valid as the formats move: tests/fuzz/make_seeds DIR.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "control/component/resource_content.h"
#include "control/component/resources.h"
#include "control/component/type_library.h"
#include "platform/com/type_library.h"
#include "tests/fuzz/settext_input.h"

namespace {

// Creates the parent directories first, because an ofstream cannot make them. Opening truncates,
// so a second run into the same DIR replaces a seed instead of appending to it.
void write(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// The property bag fuzzer's own encoding: UTF-16 units, 0xFFFF after each name and value.
std::vector<std::uint8_t> bagOf(std::initializer_list<std::u16string_view> fields) {
  std::vector<std::uint8_t> bytes;
  auto unit = [&](char16_t c) {
    // Low byte first, as entriesOf in property_bag_fuzz.cpp puts units together: U+00E9 goes out
    // as E9 00.
    bytes.push_back(static_cast<std::uint8_t>(c));
    bytes.push_back(static_cast<std::uint8_t>(c >> 8));
  };
  for (std::u16string_view field : fields) {
    for (char16_t c : field) {
      unit(c);
    }
    // The last value needs its end mark too: entriesOf adds an entry only when it meets the 0xFFFF
    // after the value, so an unended pair would be dropped.
    unit(0xFFFF);
  }
  return bytes;
}

}  // namespace

// Each subdirectory of DIR holds the seeds for one input format. A wrong argument count returns 2
// before anything is written.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_seeds DIR\n";
    return 2;
  }
  namespace component = qv::control::component;
  namespace resources = component::resources;
  const std::filesystem::path dir = argv[1];
  write(dir / "type_library" / "control.tlb",
        qv::com::typelib::serialize(component::typeLibrary()));
  const auto section = component::libraryResources();
  write(dir / "resources" / "section.bin", resources::serialize(section));
  // The version block also goes out on its own, because the resources fuzzer hands its whole input
  // to parseVersion as well as to parse.
  write(dir / "resources" / "version.bin",
        resources::serializeVersion(component::libraryVersion()));
  write(dir / "property_bag" / "names.bin",
        bagOf({u"LocalWindowName", u"Quorvane1", u"TargetWindowName", u"Quorvane2"}));
  write(dir / "property_bag" / "mixed_case.bin", bagOf({u"localwindowname", u"\u00e9t\u00e9"}));
  for (const auto& [name, bytes] : qv::fuzz::settext::seeds()) {
    write(dir / "settext" / name, bytes);
  }
  return 0;
}
