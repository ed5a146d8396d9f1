// regsvr32 on the module: what registration writes, and that unregistration removes all of it.
#include <gmock/gmock.h>

#include "control/component/windows/module.h"
#include "control/component/windows/registration.h"
#include "tests/control_component_windows/com_fixture.h"

namespace qv::test::com_windows {
namespace {

using contract::kLibraryId;
using contract::kQuorvaneClsid;

// Relative to a classes root, so the same string serves under HKEY_CLASSES_ROOT and, behind
// Software\Classes, under the user's or the machine's hive.
const std::wstring kClass = L"CLSID\\" + braced(kQuorvaneClsid);

// A null name stands for the key's default value, as RegGetValueW takes it.
struct Expected {
  std::wstring key;
  const wchar_t* name;
  std::wstring value;  // empty: any value
};

// Serves both halves of the first test: key, name and value are compared after registering, and
// only the key is looked up after unregistering. 30000 is the bitmap id that the resources test
// loads.
std::vector<Expected> expectedValues() {
  return {
      {kClass + L"\\InprocServer32", nullptr, modulePath()},
      {kClass + L"\\InprocServer32", L"ThreadingModel", L"Apartment"},
      {kClass + L"\\ProgID", nullptr, L"QuorvaneCTL.Quorvane.1"},
      {kClass + L"\\VersionIndependentProgID", nullptr, L"QuorvaneCTL.Quorvane"},
      {kClass + L"\\TypeLib", nullptr, braced(kLibraryId)},
      {kClass + L"\\MiscStatus\\1", nullptr, L"131473"},
      {kClass + L"\\ToolboxBitmap32", nullptr, modulePath() + L", 30000"},
      {L"QuorvaneCTL.Quorvane\\CLSID", nullptr, braced(kQuorvaneClsid)},
      {L"QuorvaneCTL.Quorvane\\CurVer", nullptr, L"QuorvaneCTL.Quorvane.1"},
      {L"QuorvaneCTL.Quorvane.1\\CLSID", nullptr, braced(kQuorvaneClsid)},
      // The earlier identifiers, which the type library does not carry, and the current ones,
      // which the system's registration of the library writes.
      {L"Interface\\" + braced(contract::kQuorvaneEarlierIid) + L"\\TypeLib", nullptr,
       braced(kLibraryId)},
      {L"Interface\\" + braced(contract::kQuorvaneEventsEarlierIid) + L"\\TypeLib", nullptr,
       braced(kLibraryId)},
      {L"Interface\\" + braced(contract::kQuorvaneIid) + L"\\TypeLib", nullptr, braced(kLibraryId)},
      {L"Interface\\" + braced(contract::kQuorvaneEventsIid) + L"\\TypeLib", nullptr,
       braced(kLibraryId)},
  };
}

// HKEY_CLASSES_ROOT merges the machine's and the user's classes, so false means that neither holds
// a key that can be opened for reading.
bool keyExists(const std::wstring& key) {
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(handle);
  return true;
}

bool libraryRegistered() {
  ITypeLib* library = nullptr;
  // Looks up version 1.1 through the registry and loads the library from there, so success also
  // needs the registered file to be readable.
  if (FAILED(LoadRegTypeLib(systemGuid(kLibraryId), 1, 1, 0, &library))) {
    return false;
  }
  library->Release();
  return true;
}

TEST(RegistrationTest, Regsvr32WritesTheClassProgIdsAndLibraryAndUnregisteringRemovesThem) {
  ASSERT_EQ(regsvr32(false), 0u);
  for (const Expected& expected : expectedValues()) {
    std::wstring value;
    // These checks are EXPECTs, so a wrong value is reported and the run still reaches the
    // unregistration below.
    EXPECT_TRUE(classesValue(expected.key, expected.name, &value))
        << std::string(expected.key.begin(), expected.key.end());
    if (!expected.value.empty()) {
      EXPECT_EQ(value, expected.value) << std::string(expected.key.begin(), expected.key.end());
    }
  }
  EXPECT_TRUE(keyExists(kClass + L"\\Control"));
  EXPECT_TRUE(libraryRegistered());
  CLSID fromProgId{};
  EXPECT_EQ(CLSIDFromProgID(L"QuorvaneCTL.Quorvane", &fromProgId), S_OK);
  EXPECT_EQ(fromProgId, systemGuid(kQuorvaneClsid));

  ASSERT_EQ(regsvr32(true), 0u);
  for (const Expected& expected : expectedValues()) {
    EXPECT_FALSE(keyExists(expected.key)) << std::string(expected.key.begin(), expected.key.end());
  }
  // The table names only subkeys of the class and the ProgIDs, so the parents are checked too; an
  // emptied parent left behind would otherwise pass.
  EXPECT_FALSE(keyExists(kClass));
  EXPECT_FALSE(keyExists(L"QuorvaneCTL.Quorvane"));
  EXPECT_FALSE(keyExists(L"QuorvaneCTL.Quorvane.1"));
  EXPECT_FALSE(libraryRegistered());
  // Unregistering what is not registered is no failure.
  EXPECT_EQ(regsvr32(true), 0u);
}

// Reads the user's hive directly, since the merged view would also answer for a machine-wide
// registration.
bool userKeyExists(const std::wstring& key) {
  HKEY handle = nullptr;
  const std::wstring path = L"Software\\Classes\\" + key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(handle);
  return true;
}

// What a caller without elevation gets: regsvr32 under Wine always runs elevated, so the
// module's registration is called here for the user's scope directly.
TEST(RegistrationTest, ForTheUserTheClassGoesUnderTheUsersClassesAndComesOutAgain) {
  namespace windows = control::component::windows;
  // The altered search path resolves the module's own dependencies from its folder and needs an
  // absolute path, which modulePath builds from the running program's.
  HMODULE module = LoadLibraryExW(modulePath().c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  ASSERT_NE(module, nullptr);
  // The registration code runs inside the test program here, so it has to be given the module's
  // handle first; the path check below expects the .ocx, not the test executable.
  windows::setModuleHandle(module);
  ASSERT_EQ(windows::registerServer(windows::Scope::User), S_OK);
  HKEY user = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Classes", 0, KEY_READ, &user),
            ERROR_SUCCESS);
  wchar_t value[1024] = {};
  DWORD size = sizeof value;
  EXPECT_EQ(RegGetValueW(user, (kClass + L"\\InprocServer32").c_str(), nullptr, RRF_RT_REG_SZ,
                         nullptr, value, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(std::wstring(value), modulePath());
  RegCloseKey(user);
  EXPECT_TRUE(userKeyExists(L"QuorvaneCTL.Quorvane\\CLSID"));
  EXPECT_TRUE(userKeyExists(L"Interface\\" + braced(contract::kQuorvaneEarlierIid)));
  HKEY machine = nullptr;
  // User scope must leave the machine's classes alone, so this open is expected to fail.
  EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, (L"Software\\Classes\\" + kClass).c_str(), 0,
                          KEY_READ, &machine),
            ERROR_SUCCESS);

  EXPECT_EQ(windows::unregisterServer(windows::Scope::User), S_OK);
  EXPECT_FALSE(userKeyExists(kClass));
  EXPECT_FALSE(userKeyExists(L"QuorvaneCTL.Quorvane"));
  EXPECT_FALSE(userKeyExists(L"QuorvaneCTL.Quorvane.1"));
  EXPECT_FALSE(userKeyExists(L"Interface\\" + braced(contract::kQuorvaneEarlierIid)));
  EXPECT_FALSE(libraryRegistered());
  // Freed only after unregistering, since the handle passed to setModuleHandle belongs to this
  // load.
  FreeLibrary(module);
}

}  // namespace
}  // namespace qv::test::com_windows
