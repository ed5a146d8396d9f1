// Writes what QuorvaneCTL.ocx carries as resources on Windows, from the models the code
// runs on: the type library as the system's (from the member tables), the toolbox picture,
// and the interface groups (the identifiers each class answers to, the earlier first).
//   quorvane_make_typelib FOLDER
// It runs at build time, under Wine when the build is a cross build; QuorvaneCTL.rc names
// the files it writes.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "control/component/ids.h"
#include "control/component/library_model.h"
#include "control/component/toolbox_bitmap.h"
#include "platform/com/windows/type_library_create.h"

namespace {

using namespace qv::control::component;

void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) {
    out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

bool writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  file.close();
  if (!file) {
    std::fprintf(stderr, "quorvane_make_typelib: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

// A .bmp file: its 14-byte file header, which the resource compiler strips, then the picture.
std::vector<std::uint8_t> bitmapFile() {
  const std::vector<std::uint8_t> picture = toolboxBitmap();
  constexpr std::uint32_t kFileHeader = 14;
  constexpr std::uint32_t kInfoHeader = 40;
  std::vector<std::uint8_t> out{'B', 'M'};
  put32(out, static_cast<std::uint32_t>(kFileHeader + picture.size()));
  put32(out, 0);
  put32(out, kFileHeader + kInfoHeader);
  out.insert(out.end(), picture.begin(), picture.end());
  return out;
}

// A 32-bit byte count, then the 16-byte identifiers.
std::vector<std::uint8_t> interfaceGroup(std::span<const qv::com::Guid> iids) {
  std::vector<std::uint8_t> out;
  put32(out, static_cast<std::uint32_t>(iids.size() * 16));
  for (const qv::com::Guid& iid : iids) {
    const auto bytes = iid.toBytes();
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quorvane_make_typelib FOLDER\n");
    return 2;
  }
  const std::string folder = std::string(argv[1]) + "/";
  const std::string library = folder + "QuorvaneCTL.tlb";
  const std::string problem = qv::com::windows::createSystemTypeLibrary(
      makeLibraryModel(), std::wstring(library.begin(), library.end()));
  if (!problem.empty()) {
    std::fprintf(stderr, "quorvane_make_typelib: %s\n", problem.c_str());
    return 1;
  }
  constexpr qv::com::Guid kWindowIDGroup[] = {kWindowIDIid};
  constexpr qv::com::Guid kQuorvaneGroup[] = {kQuorvaneEarlierIid, kQuorvaneIid};
  constexpr qv::com::Guid kEventGroup[] = {kQuorvaneEventsEarlierIid, kQuorvaneEventsIid};
  const bool written =
      writeFile(folder + "toolbox.bmp", bitmapFile()) &&
      writeFile(folder + "group_clsWindowID.bin", interfaceGroup(kWindowIDGroup)) &&
      writeFile(folder + "group_Quorvane.bin", interfaceGroup(kQuorvaneGroup)) &&
      writeFile(folder + "group_Quorvane_events.bin", interfaceGroup(kEventGroup));
  return written ? 0 : 1;
}
