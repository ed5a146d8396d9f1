// A module with the two registration exports and nothing behind them, for the tests of
// `quorvane register` on Windows: each export writes its name as a line to the file that
// QUORVANE_PROBE_LOG names, and fails with E_FAIL when QUORVANE_PROBE_FAIL is set.
#include <windows.h>

namespace {

HRESULT answer(const char* name) {
  wchar_t path[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(L"QUORVANE_PROBE_LOG", path, MAX_PATH);
  if (length > 0 && length < MAX_PATH) {
    HANDLE log = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (log != INVALID_HANDLE_VALUE) {
      DWORD wrote = 0;
      WriteFile(log, name, static_cast<DWORD>(lstrlenA(name)), &wrote, nullptr);
      WriteFile(log, "\n", 1, &wrote, nullptr);
      CloseHandle(log);
    }
  }
  return GetEnvironmentVariableW(L"QUORVANE_PROBE_FAIL", nullptr, 0) > 0 ? E_FAIL : S_OK;
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllRegisterServer() {
  return answer("DllRegisterServer");
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllUnregisterServer() {
  return answer("DllUnregisterServer");
}
