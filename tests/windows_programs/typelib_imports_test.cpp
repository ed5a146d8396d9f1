// `quorvane typelib` on a library whose interface extends one of another library: it says
// where the system found that library, and answers 1, naming the type, when the system finds
// it nowhere, as a client could not use all of the library then.
#include <windows.h>
// After windows.h, which it needs.
#include <oleauto.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/base/process.h"
#include "tests/support/windows_child.h"

namespace qv::test {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

const std::string kQuorvane = besideThisProgram("quorvane.exe");

constexpr GUID kBaseInterface = {
    0x3A1D5E70, 0x2B4C, 0x4D9E, {0x8F, 0x61, 0x0C, 0x7B, 0x2E, 0x94, 0xA5, 0x02}};
constexpr GUID kOwnLibrary = {
    0x3A1D5E70, 0x2B4C, 0x4D9E, {0x8F, 0x61, 0x0C, 0x7B, 0x2E, 0x94, 0xA5, 0x03}};
constexpr GUID kOwnInterface = {
    0x3A1D5E70, 0x2B4C, 0x4D9E, {0x8F, 0x61, 0x0C, 0x7B, 0x2E, 0x94, 0xA5, 0x04}};

std::wstring wide(const std::string& text) {
  return std::wstring(text.begin(), text.end());
}

// A library `name` with one interface; it extends `base` when one is given, else IUnknown.
HRESULT writeLibrary(const std::string& path, const wchar_t* name, const GUID& libid,
                     const wchar_t* interfaceName, const GUID& iid, ITypeInfo* base) {
  ICreateTypeLib2* library = nullptr;
  HRESULT hr = CreateTypeLib2(SYS_WIN64, wide(path).c_str(), &library);
  if (FAILED(hr)) {
    return hr;
  }
  ICreateTypeInfo* info = nullptr;
  std::wstring libraryName = name;
  std::wstring typeName = interfaceName;
  hr = library->SetName(libraryName.data());
  if (SUCCEEDED(hr)) {
    hr = library->SetGuid(libid);
  }
  if (SUCCEEDED(hr)) {
    hr = library->SetVersion(1, 0);
  }
  if (SUCCEEDED(hr)) {
    hr = library->CreateTypeInfo(typeName.data(), TKIND_INTERFACE, &info);
  }
  if (SUCCEEDED(hr)) {
    hr = info->SetGuid(iid);
  }
  ITypeLib* automation = nullptr;
  ITypeInfo* unknown = nullptr;
  if (SUCCEEDED(hr) && base == nullptr) {
    hr = LoadTypeLib(L"stdole2.tlb", &automation);
    if (SUCCEEDED(hr)) {
      hr = automation->GetTypeInfoOfGuid(IID_IUnknown, &unknown);
    }
    base = unknown;
  }
  HREFTYPE ref = 0;
  if (SUCCEEDED(hr)) {
    hr = info->AddRefTypeInfo(base, &ref);
  }
  if (SUCCEEDED(hr)) {
    hr = info->AddImplType(0, ref);
  }
  if (SUCCEEDED(hr)) {
    hr = info->LayOut();
  }
  if (SUCCEEDED(hr)) {
    hr = library->SaveAllChanges();
  }
  if (unknown != nullptr) {
    unknown->Release();
  }
  if (automation != nullptr) {
    automation->Release();
  }
  if (info != nullptr) {
    info->Release();
  }
  library->Release();
  return hr;
}

class TypelibImports : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    const std::string tag = std::to_string(base::processId());
    basePath_ = besideThisProgram("imported-" + tag + ".tlb");
    ownPath_ = besideThisProgram("importing-" + tag + ".tlb");
    // Wine registers an imported library once an import of it has been resolved, and the
    // prefix outlives the run; COM tries a registration before the path the importing library
    // holds, so a library id of an earlier run would lead to that run's deleted file.
    GUID baseLibrary{};
    ASSERT_EQ(CoCreateGuid(&baseLibrary), S_OK);
    ASSERT_EQ(writeLibrary(basePath_, L"Imported", baseLibrary, L"IBase", kBaseInterface, nullptr),
              S_OK);
    ITypeLib* imported = nullptr;
    ASSERT_EQ(LoadTypeLibEx(wide(basePath_).c_str(), REGKIND_NONE, &imported), S_OK);
    ITypeInfo* baseInterface = nullptr;
    ASSERT_EQ(imported->GetTypeInfoOfGuid(kBaseInterface, &baseInterface), S_OK);
    const HRESULT written =
        writeLibrary(ownPath_, L"Importing", kOwnLibrary, L"IOwn", kOwnInterface, baseInterface);
    baseInterface->Release();
    imported->Release();
    ASSERT_EQ(written, S_OK);
  }
  void TearDown() override {
    std::remove(basePath_.c_str());
    std::remove(ownPath_.c_str());
    CoUninitialize();
  }

  std::string basePath_;
  std::string ownPath_;
};

TEST_F(TypelibImports, SaysWhereTheImportWasFoundAndAnswersOneWithoutIt) {
  const Finished found = runToEnd({kQuorvane, "typelib", ownPath_});
  EXPECT_EQ(found.status, 0);
  EXPECT_THAT(found.errors, IsEmpty());
  std::string text;
  for (const std::string& line : found.lines) {
    text += line + "\n";
  }
  EXPECT_THAT(text, HasSubstr("library Importing\n"));
  EXPECT_THAT(text, HasSubstr("interface IOwn : IBase {"));
  EXPECT_THAT(text, HasSubstr("\n// import Imported 1.0: "));

  ASSERT_EQ(std::remove(basePath_.c_str()), 0);
  const Finished missing = runToEnd({kQuorvane, "typelib", ownPath_});
  EXPECT_EQ(missing.status, 1);
  EXPECT_THAT(missing.lines, Contains(HasSubstr("interface IOwn {")));
  EXPECT_THAT(missing.errors,
              ElementsAre(AllOf(StartsWith("quorvane: a type used by IOwn cannot be loaded ("),
                                EndsWith(") in " + ownPath_))));
}

}  // namespace
}  // namespace qv::test
