// The module's other resources as the system finds them: the toolbox picture, the interface
// groups, and the version block that marks the file as self-registering.
#include <gmock/gmock.h>

#include <cstring>
#include <vector>

#include "tests/control_component_windows/com_fixture.h"

namespace qv::test::com_windows {
namespace {

class ResourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Mapped as data, the module runs no code and needs none of its imports, so only its resources
    // are tested.
    module_ = LoadLibraryExW(modulePath().c_str(), nullptr,
                             LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr);
  }
  void TearDown() override { FreeLibrary(module_); }

  // Takes a named type or an integer one made with MAKEINTRESOURCEW; a missing resource gives an
  // empty vector, which the size assertions then report.
  std::vector<unsigned char> resource(const wchar_t* type, WORD id) {
    HRSRC found = FindResourceW(module_, MAKEINTRESOURCEW(id), type);
    if (found == nullptr) {
      return {};
    }
    const auto* bytes =
        static_cast<const unsigned char*>(LockResource(LoadResource(module_, found)));
    // The locked pointer lies inside the mapped module and needs no freeing; the copy stays valid
    // without it.
    return std::vector<unsigned char>(bytes, bytes + SizeofResource(module_, found));
  }

  HMODULE module_ = nullptr;
};

TEST_F(ResourcesTest, TheToolboxPictureIs16By15At24BitsUncompressed) {
  const auto bitmap = resource(MAKEINTRESOURCEW(2), 30000);  // RT_BITMAP
  // A bitmap resource starts at the info header, without the file header of a .bmp. 16 pixels of 3
  // bytes make 48 per row, already a multiple of four, and 15 rows make 720.
  ASSERT_EQ(bitmap.size(), 40u + 720u);
  BITMAPINFOHEADER header;
  std::memcpy(&header, bitmap.data(), sizeof header);
  EXPECT_EQ(header.biSize, 40u);
  EXPECT_EQ(header.biWidth, 16);
  EXPECT_EQ(header.biHeight, 15);
  EXPECT_EQ(header.biBitCount, 24);
  EXPECT_EQ(header.biCompression, static_cast<DWORD>(BI_RGB));
}

TEST_F(ResourcesTest, EachInterfaceGroupListsItsIdentifiersTheEarlierFirst) {
  const struct {
    const wchar_t* type;
    std::vector<com::Guid> iids;
  } groups[] = {
      {L"_clsWindowID", {contract::kWindowIDIid}},
      {L"_Quorvane", {contract::kQuorvaneEarlierIid, contract::kQuorvaneIid}},
      {L"__Quorvane", {contract::kQuorvaneEventsEarlierIid, contract::kQuorvaneEventsIid}},
  };
  for (const auto& group : groups) {
    SCOPED_TRACE(std::string(group.type, group.type + wcslen(group.type)));
    const auto bytes = resource(group.type, 1);
    // One group is a 4-byte length followed by 16-byte identifiers: two of them give 36 bytes,
    // with 32 in the length, which counts bytes and not entries. Stopping on a wrong size keeps
    // the copies below inside the buffer.
    ASSERT_EQ(bytes.size(), 4 + 16 * group.iids.size());
    std::uint32_t count = 0;
    std::memcpy(&count, bytes.data(), 4);
    EXPECT_EQ(count, 16 * group.iids.size());
    for (std::size_t i = 0; i < group.iids.size(); ++i) {
      GUID iid;
      std::memcpy(&iid, bytes.data() + 4 + 16 * i, 16);
      EXPECT_EQ(iid, systemGuid(group.iids[i]));
    }
  }
}

TEST_F(ResourcesTest, TheVersionBlockNamesTheFileAndMarksItSelfRegistering) {
  const std::wstring path = modulePath();
  DWORD ignored = 0;
  std::vector<unsigned char> block(GetFileVersionInfoSizeW(path.c_str(), &ignored));
  ASSERT_FALSE(block.empty());
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, static_cast<DWORD>(block.size()), block.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT size = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &size));
  EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(0, 1));
  EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(46, 0));
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
  const std::pair<const wchar_t*, const wchar_t*> strings[] = {
      {L"FileVersion", L"1.00.0046"},
      {L"ProductVersion", L"1.00.0046"},
      {L"ProductName", L"QuorvaneCTL"},
      {L"InternalName", L"QuorvaneCTL"},
      {L"OriginalFilename", L"QuorvaneCTL.ocx"},
      {L"OLESelfRegister", L""},
  };
  for (const auto& [name, value] : strings) {
    const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    wchar_t* found = nullptr;
    UINT length = 0;
    ASSERT_TRUE(
        VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&found), &length))
        << std::string(name, name + wcslen(name));
    // The text lies inside block; the bound keeps the read within the reported length where no
    // terminator comes earlier.
    EXPECT_EQ(std::wstring(found, wcsnlen(found, length)), value);
  }
}

}  // namespace
}  // namespace qv::test::com_windows
