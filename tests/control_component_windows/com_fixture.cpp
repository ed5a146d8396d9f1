/*
 * Derives the module's path from the running test program and runs regsvr32 on it as a child
 * process that is waited for. RegisteredModule registers on construction and unregisters on
 * destruction, so COM objects from the module must be released before it goes out of scope. The
 * registry and id helpers let tests compare what was written.
 */
#include "tests/control_component_windows/com_fixture.h"

#include <vector>

namespace qv::test::com_windows {

std::wstring modulePath() {
  std::vector<wchar_t> own(MAX_PATH * 4);
  const DWORD length = GetModuleFileNameW(nullptr, own.data(), static_cast<DWORD>(own.size()));
  std::wstring path(own.data(), length);
  // tests\test_com_windows.exe -> bin\QuorvaneCTL.ocx
  path.resize(path.find_last_of(L'\\'));
  path.resize(path.find_last_of(L'\\'));
  return path + L"\\bin\\QuorvaneCTL.ocx";
}

DWORD regsvr32(bool unregister) {
  std::wstring command = L"regsvr32.exe /s ";
  if (unregister) {
    command += L"/u ";
  }
  command += L"\"" + modulePath() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    // The added bit keeps a failed launch nonzero: error 2 comes back as 0x10000002.
    return GetLastError() | 0x10000000;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return status;
}

RegisteredModule::RegisteredModule()
    : registered_(regsvr32(false)), apartment_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}

RegisteredModule::~RegisteredModule() {
  // S_FALSE also counts as success and needs its CoUninitialize, while a failed CoInitializeEx
  // must not be balanced.
  if (SUCCEEDED(apartment_)) {
    CoUninitialize();
  }
  regsvr32(true);
}

bool classesValue(const std::wstring& key, const wchar_t* name, std::wstring* value) {
  wchar_t data[1024] = {};
  DWORD size = sizeof data;
  if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), name, RRF_RT_REG_SZ, nullptr, data, &size) !=
      ERROR_SUCCESS) {
    return false;
  }
  if (value != nullptr) {
    *value = data;
  }
  return true;
}

std::wstring braced(const com::Guid& guid) {
  wchar_t text[40] = {};
  StringFromGUID2(systemGuid(guid), text, 40);
  return text;
}

}  // namespace qv::test::com_windows
