// What the tests of the Windows module share: where the module lies, regsvr32 run on it,
// an apartment for the test's thread, and the published ids in the system's form.
#pragma once

#include <string>

#include "control/quorvane_contract.h"

#include <windows.h>
// After windows.h, which they need.
#include <oaidl.h>
#include <ocidl.h>

namespace qv::test::com_windows {

namespace contract = control::contract;

constexpr GUID systemGuid(const com::Guid& guid) {
  return GUID{guid.data1,
              guid.data2,
              guid.data3,
              {guid.data4[0], guid.data4[1], guid.data4[2], guid.data4[3], guid.data4[4],
               guid.data4[5], guid.data4[6], guid.data4[7]}};
}

// The module beside the build's other binaries: bin\QuorvaneCTL.ocx next to the tests' folder.
std::wstring modulePath();

// Runs `regsvr32 /s [/u] MODULE` and answers its exit status (0 for success).
DWORD regsvr32(bool unregister);

// The module registered for the lifetime of one test, and an apartment on its thread.
class RegisteredModule {
 public:
  RegisteredModule();
  ~RegisteredModule();
  RegisteredModule(const RegisteredModule&) = delete;
  RegisteredModule& operator=(const RegisteredModule&) = delete;

  DWORD registered() const { return registered_; }

 private:
  DWORD registered_;
  HRESULT apartment_;
};

// A registry value under HKEY_CLASSES_ROOT, or nothing when the key or value is missing.
bool classesValue(const std::wstring& key, const wchar_t* name, std::wstring* value);

std::wstring braced(const com::Guid& guid);

}  // namespace qv::test::com_windows
