// The resource section as tools read it from the module file, and the reader's answer to
// files that are not what they claim.
#include <gmock/gmock.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

#include "control/component/ids.h"
#include "control/component/resource_content.h"
#include "control/component/resources.h"

namespace qv::testing {
namespace {

namespace component = control::component;
namespace resources = component::resources;

const std::string kModulePath = QV_CONTROL_MODULE;

// A file that cannot be opened gives an empty vector, not an error, so callers must check the size
// before they index into it.
std::vector<std::uint8_t> moduleBytes() {
  std::ifstream in(kModulePath, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Joins four bytes, lowest first: D0 02 00 00 gives 0x2D0, which is 720. The top byte is widened
// to unsigned before its shift, since shifting it as an int could reach the sign bit. The caller
// must make sure that at + 3 lies inside the vector.
std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}

class ModuleResources : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so the tests can use found_ without
  // checking the load again.
  void SetUp() override {
    auto found = resources::readModule(kModulePath);
    ASSERT_TRUE(found.ok()) << found.error().message;
    found_ = *found;
  }
  std::vector<resources::Resource> found_;
};

TEST_F(ModuleResources, SectionHoldsExactlyTheLibrarysResources) {
  // Compares content and order with the component's own list. The labels below are spelled out by
  // hand, so a resource renamed or dropped in that list, which this comparison would accept, still
  // fails the test.
  EXPECT_EQ(found_, component::libraryResources());
  std::set<std::string> labels;
  for (const auto& r : found_)
    labels.insert(r.typeLabel() + "/" + std::to_string(r.id));
  EXPECT_THAT(labels,
              ::testing::UnorderedElementsAre("TYPELIB/1", "BITMAP/30000", "VERSION/1",
                                              "_clsWindowID/1", "_Quorvane/1", "__Quorvane/1"));
}

TEST_F(ModuleResources, ToolboxBitmapIsSixteenByFifteenUncompressed) {
  const auto* bitmap = resources::find(found_, resources::kTypeBitmap, 30000);
  ASSERT_NE(bitmap, nullptr);
  const auto& b = bitmap->data;
  // A 40-byte header, then the pixels: 16 pixels of 3 bytes make 48 bytes a row, already a
  // multiple of four and so without padding, and 15 rows make 720.
  ASSERT_EQ(b.size(), 40u + 720u);
  EXPECT_EQ(le32(b, 0), 40u);
  EXPECT_EQ(le32(b, 4), 16u);
  EXPECT_EQ(le32(b, 8), 15u);
  EXPECT_EQ(b[12] | (b[13] << 8), 1);   // planes
  EXPECT_EQ(b[14] | (b[15] << 8), 24);  // bits per pixel
  EXPECT_EQ(le32(b, 16), 0u);           // uncompressed
  EXPECT_EQ(le32(b, 20), 720u);
  // A picture, not a blank: more than one colour.
  std::set<std::uint32_t> colours;
  // Stepping by three from the end of the header stays on pixel boundaries because the rows have
  // no padding.
  for (std::size_t at = 40; at < b.size(); at += 3)
    colours.insert(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16));
  EXPECT_GE(colours.size(), 3u);
}

TEST_F(ModuleResources, VersionBlock) {
  const auto* version = resources::find(found_, resources::kTypeVersion, 1);
  ASSERT_NE(version, nullptr);
  const auto block = resources::parseVersion(version->data);
  ASSERT_TRUE(block.ok()) << block.error().message;
  EXPECT_EQ(block->language, 0x0409);
  EXPECT_EQ(block->codePage, 1200);
  // The numeric version and the text "1.00.0046" below are separate fields for the same version,
  // so a version change has to reach both.
  EXPECT_EQ(block->fileVersion, (std::array<std::uint16_t, 4>{1, 0, 0, 46}));
  EXPECT_EQ(block->productVersion, (std::array<std::uint16_t, 4>{1, 0, 0, 46}));
  EXPECT_EQ(block->fileType, resources::kFileTypeDll);
  EXPECT_EQ(block->fileOs, resources::kFileOsWindows32);
  EXPECT_EQ(block->value(u"FileVersion"), u"1.00.0046");
  EXPECT_EQ(block->value(u"ProductVersion"), u"1.00.0046");
  EXPECT_EQ(block->value(u"ProductName"), u"QuorvaneCTL");
  EXPECT_EQ(block->value(u"InternalName"), u"QuorvaneCTL");
  EXPECT_EQ(block->value(u"OriginalFilename"), u"QuorvaneCTL.ocx");
  EXPECT_EQ(block->value(u"OLESelfRegister"), u"");
}

TEST_F(ModuleResources, InterfaceGroupsListEarlierIdentifiersFirst) {
  struct Row {
    const char* type;
    std::uint32_t count;
    std::vector<com::Guid> iids;
  };
  // The count is the length of the identifiers in bytes, at 16 each: one gives 16, two give 32. It
  // is read from the first four bytes of the group.
  const Row rows[] = {
      {"_clsWindowID", 16, {component::kWindowIDIid}},
      {"_Quorvane", 32, {component::kQuorvaneEarlierIid, component::kQuorvaneIid}},
      {"__Quorvane", 32, {component::kQuorvaneEventsEarlierIid, component::kQuorvaneEventsIid}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.type);
    const auto* group = resources::find(found_, row.type, 1);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(le32(group->data, 0), row.count);
    const auto iids = resources::parseInterfaceGroup(group->data);
    ASSERT_TRUE(iids.ok());
    EXPECT_EQ(*iids, row.iids);
  }
}

// Every prefix of the section and every single-byte change either parses or gives an error;
// none reads outside the bytes (the sanitizer build checks that).
TEST(ResourceReader, DamagedSectionsGiveErrorsNotCrashes) {
  const auto section = resources::serialize(component::libraryResources());
  for (std::size_t length = 0; length < section.size(); ++length) {
    // Each prefix is copied into a vector of its own, so a read past the cut leaves the
    // allocation, where a sanitizer can see it, instead of landing in the rest of the section.
    const std::vector<std::uint8_t> cut(section.begin(), section.begin() + length);
    const auto parsed = resources::parse(cut);
    // The bound is 110, so lengths 0 to 109 must fail. From there on either outcome passes, but an
    // error must still carry the "resources: " prefix.
    if (length < 8 + 6 * 17) {  // shorter than any table that could hold the six entries
      EXPECT_FALSE(parsed.ok()) << length;
    }
    if (!parsed.ok()) {
      EXPECT_THAT(parsed.error().message, ::testing::StartsWith("resources: "));
    }
  }
  for (std::size_t at = 0; at < 160 && at < section.size(); ++at) {
    std::vector<std::uint8_t> flipped = section;
    flipped[at] ^= 0xFF;
    (void)resources::parse(flipped);
  }
}

TEST(ResourceReader, DamagedElfFilesGiveErrorsNotCrashes) {
  const auto file = moduleBytes();
  // The cuts and header writes below index up to byte 63, so a missing or tiny module has to stop
  // the test here.
  ASSERT_GT(file.size(), 64u);
  // Cut short anywhere in the header, or before the section headers at the end.
  for (std::size_t length : {std::size_t{0}, std::size_t{3}, std::size_t{16}, std::size_t{63},
                             file.size() / 2, file.size() - 1}) {
    const std::vector<std::uint8_t> cut(file.begin(), file.begin() + length);
    EXPECT_FALSE(resources::findElfSection(cut, resources::kSectionName, "cut").ok()) << length;
  }
  // Header fields that point anywhere.
  struct Field {
    std::size_t at, width;
  };
  // Offsets and widths from the 64-bit ELF header: the section table's offset, its entry size,
  // entry count and name-table index, then the class and byte-order bytes.
  const Field fields[] = {{0x28, 8}, {0x3A, 2}, {0x3C, 2}, {0x3E, 2}, {4, 1}, {5, 1}};
  for (const Field& field : fields) {
    for (std::uint64_t value : {0ull, 1ull, 0xFFFFull, 0x7FFFFFFFull, ~0ull}) {
      std::vector<std::uint8_t> bent = file;
      // Copies the first width bytes of the value, so on a little-endian machine 0x7FFFFFFF
      // becomes 0xFFFF in a two-byte field.
      std::memcpy(bent.data() + field.at, &value, field.width);
      (void)resources::findElfSection(bent, resources::kSectionName, "bent");
    }
  }
  // The section table itself overwritten with noise.
  std::vector<std::uint8_t> noisy = file;
  std::uint64_t tableOffset = 0;
  std::memcpy(&tableOffset, noisy.data() + 0x28, 8);
  // The noise follows from the index, so a failure repeats exactly. It runs from the table's
  // offset to the end of the file and leaves the header intact, so the reader gets as far as the
  // table.
  for (std::size_t i = tableOffset; i < noisy.size(); ++i)
    noisy[i] = static_cast<std::uint8_t>(i * 131 + 7);
  EXPECT_FALSE(resources::findElfSection(noisy, resources::kSectionName, "noisy").ok());

  const std::vector<std::uint8_t> text{'h', 'e', 'l', 'l', 'o'};
  const auto notElf = resources::findElfSection(text, resources::kSectionName, "text");
  ASSERT_FALSE(notElf.ok());
  EXPECT_THAT(notElf.error().message, ::testing::HasSubstr("not an ELF file"));
  EXPECT_FALSE(resources::readModule("/nonexistent/QuorvaneCTL.ocx").ok());
}

TEST(ModuleExports, ExactlyTheFourServerEntryPoints) {
  const std::string command = "nm -D --defined-only '" + kModulePath + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> names;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    // A line such as "0000000000001120 T DllCanUnloadNow" is trimmed at its end, then cut after
    // its last space to leave the name. With no space, rfind gives npos, which plus one wraps to
    // zero and keeps the whole line.
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
      text.pop_back();
    names.insert(text.substr(text.rfind(' ') + 1));
  }
  // A failed nm shows up here by its exit status, before the names are compared.
  ASSERT_EQ(pclose(pipe), 0);
  EXPECT_THAT(names, ::testing::UnorderedElementsAre("DllRegisterServer", "DllUnregisterServer",
                                                     "DllGetClassObject", "DllCanUnloadNow"));
}

}  // namespace
}  // namespace qv::testing
