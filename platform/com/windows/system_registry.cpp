// Our headers first: the system's macros would rewrite their names.
#include "platform/com/windows/system_registry.h"

#include "platform/com/windows/system_guid.h"

#include <windows.h>
// After windows.h, which it needs.
#include <oleauto.h>

// oleaut32 has these since Windows Vista; mingw-w64's headers do not declare them.
extern "C" {
HRESULT WINAPI RegisterTypeLibForUser(ITypeLib* library, OLECHAR* path, OLECHAR* helpFolder);
HRESULT WINAPI UnRegisterTypeLibForUser(REFGUID library, WORD major, WORD minor, LCID lcid,
                                        SYSKIND kind);
}

namespace qv::com::windows {

namespace {

HKEY classesRoot(Scope scope, REGSAM access, LONG* status) {
  HKEY root = nullptr;
  *status = RegCreateKeyExW(scope == Scope::Machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER,
                            L"Software\\Classes", 0, nullptr, 0, access, nullptr, &root, nullptr);
  return *status == ERROR_SUCCESS ? root : nullptr;
}

// Writes one value under root\path, making the keys on the way.
LONG setValue(HKEY root, const std::wstring& path, const wchar_t* name, const std::wstring& data) {
  HKEY key = nullptr;
  LONG status =
      RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) {
    return status;
  }
  status = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                          static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  return status;
}

LONG makeKey(HKEY root, const std::wstring& path) {
  HKEY key = nullptr;
  const LONG status =
      RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
  if (status == ERROR_SUCCESS) {
    RegCloseKey(key);
  }
  return status;
}

LONG removeTree(HKEY root, const std::wstring& path) {
  const LONG status = RegDeleteTreeW(root, path.c_str());
  if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) {
    // RegDeleteTree leaves the key itself behind on some systems.
    const LONG last = RegDeleteKeyW(root, path.c_str());
    return last == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : last;
  }
  return status;
}

}  // namespace

Scope registrationScope() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return Scope::User;
  }
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  const bool elevated =
      GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) &&
      elevation.TokenIsElevated != 0;
  CloseHandle(token);
  return elevated ? Scope::Machine : Scope::User;
}

HResult writeClasses(Scope scope, std::span<const ClassesEntry> entries) {
  LONG status = ERROR_SUCCESS;
  HKEY root = classesRoot(scope, KEY_WRITE, &status);
  if (root == nullptr) {
    return HRESULT_FROM_WIN32(status);
  }
  for (const ClassesEntry& entry : entries) {
    status =
        entry.data ? setValue(root, entry.key, entry.name, *entry.data) : makeKey(root, entry.key);
    if (status != ERROR_SUCCESS) {
      break;
    }
  }
  RegCloseKey(root);
  return HRESULT_FROM_WIN32(status);
}

HResult removeClasses(Scope scope, std::span<const std::wstring> keys) {
  LONG status = ERROR_SUCCESS;
  HKEY root = classesRoot(scope, KEY_ALL_ACCESS, &status);
  if (root == nullptr) {
    return HRESULT_FROM_WIN32(status);
  }
  for (const std::wstring& key : keys) {
    status = removeTree(root, key);
    if (status != ERROR_SUCCESS) {
      break;
    }
  }
  RegCloseKey(root);
  return HRESULT_FROM_WIN32(status);
}

HResult registerTypeLibrary(Scope scope, const std::wstring& file) {
  ITypeLib* library = nullptr;
  if (const HRESULT hr = LoadTypeLibEx(file.c_str(), REGKIND_NONE, &library); FAILED(hr)) {
    return hr;
  }
  std::wstring path = file;
  const HRESULT hr = scope == Scope::Machine
                         ? RegisterTypeLib(library, path.data(), nullptr)
                         : RegisterTypeLibForUser(library, path.data(), nullptr);
  library->Release();
  return hr;
}

HResult unregisterTypeLibrary(Scope scope, const Guid& library, std::uint16_t major,
                              std::uint16_t minor) {
  const GUID id = systemGuid(library);
  BSTR registeredPath = nullptr;
  if (FAILED(QueryPathOfRegTypeLib(id, major, minor, 0, &registeredPath))) {
    return S_OK;
  }
  SysFreeString(registeredPath);
  return scope == Scope::Machine ? UnRegisterTypeLib(id, major, minor, 0, SYS_WIN64)
                                 : UnRegisterTypeLibForUser(id, major, minor, 0, SYS_WIN64);
}

std::wstring braced(const Guid& guid) {
  wchar_t text[40] = {};
  StringFromGUID2(systemGuid(guid), text, 40);
  return text;
}

HResult lastErrorResult() {
  return HRESULT_FROM_WIN32(GetLastError());
}

}  // namespace qv::com::windows
