#include "control/component/windows/registration.h"

#include <string>
#include <tuple>

// Before the system's headers, whose macros would rewrite the run time's names.
#include "control/component/ids.h"

#include "control/component/windows/module.h"
#include "control/component/windows/native.h"

// oleaut32 has these since Windows Vista; mingw-w64's headers do not declare them.
extern "C" {
HRESULT WINAPI RegisterTypeLibForUser(ITypeLib* library, OLECHAR* path, OLECHAR* helpFolder);
HRESULT WINAPI UnRegisterTypeLibForUser(REFGUID library, WORD major, WORD minor, LCID lcid,
                                        SYSKIND kind);
}

namespace qv::control::component::windows {

namespace {

std::wstring wide(std::u16string_view text) {
  return std::wstring(text.begin(), text.end());
}

std::wstring braced(const com::Guid& guid) {
  wchar_t text[40] = {};
  StringFromGUID2(systemGuid(guid), text, 40);
  return text;
}

const std::wstring kProgIdText = wide(kProgId);
// The ProgID with the class's version, which the version-independent one points to.
const std::wstring kVersionedProgId = kProgIdText + L".1";
const std::wstring kLibraryVersion =
    std::to_wstring(kLibraryMajor) + L"." + std::to_wstring(kLibraryMinor);
// The automation marshaller, for interfaces described by a type library.
constexpr wchar_t kAutomationProxy[] = L"{00020424-0000-0000-C000-000000000046}";

HKEY classesRoot(Scope scope, REGSAM access, LONG* status) {
  HKEY root = nullptr;
  *status = RegCreateKeyExW(scope == Scope::Machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER,
                            L"Software\\Classes", 0, nullptr, 0, access, nullptr, &root, nullptr);
  return *status == ERROR_SUCCESS ? root : nullptr;
}

// Writes one value under root\path, making the keys on the way; an empty name is the key's
// default value.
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

struct EarlierInterface {
  const com::Guid& iid;
  const wchar_t* name;
};
const EarlierInterface kEarlierInterfaces[] = {{kQuorvaneEarlierIid, L"_Quorvane"},
                                               {kQuorvaneEventsEarlierIid, L"__Quorvane"}};

LONG writeKeys(HKEY root, const std::wstring& path) {
  const std::wstring clsid = L"CLSID\\" + braced(kQuorvaneClsid);
  const std::wstring library = braced(kLibraryId);
  const std::wstring misc = std::to_wstring(kQuorvaneMiscStatus);
  const struct {
    std::wstring key;
    const wchar_t* name;
    std::wstring data;
  } values[] = {
      {clsid, L"", L"Quorvane"},
      {clsid + L"\\InprocServer32", L"", path},
      {clsid + L"\\InprocServer32", L"ThreadingModel", L"Apartment"},
      {clsid + L"\\ProgID", L"", kVersionedProgId},
      {clsid + L"\\VersionIndependentProgID", L"", kProgIdText},
      {clsid + L"\\TypeLib", L"", library},
      {clsid + L"\\Version", L"", kLibraryVersion},
      {clsid + L"\\MiscStatus", L"", L"0"},
      {clsid + L"\\MiscStatus\\1", L"", misc},
      {clsid + L"\\ToolboxBitmap32", L"", path + L", " + std::to_wstring(kToolboxBitmapId)},
      {kVersionedProgId, L"", L"Quorvane"},
      {kVersionedProgId + L"\\CLSID", L"", braced(kQuorvaneClsid)},
      {kProgIdText, L"", L"Quorvane"},
      {kProgIdText + L"\\CLSID", L"", braced(kQuorvaneClsid)},
      {kProgIdText + L"\\CurVer", L"", kVersionedProgId},
  };
  for (const auto& value : values) {
    if (const LONG status = setValue(root, value.key, value.name, value.data);
        status != ERROR_SUCCESS) {
      return status;
    }
  }
  if (const LONG status = makeKey(root, clsid + L"\\Control"); status != ERROR_SUCCESS) {
    return status;
  }
  for (const EarlierInterface& earlier : kEarlierInterfaces) {
    const std::wstring key = L"Interface\\" + braced(earlier.iid);
    for (const auto& [sub, name, data] :
         {std::tuple{std::wstring(), L"", std::wstring(earlier.name)},
          std::tuple{std::wstring(L"\\ProxyStubClsid32"), L"", std::wstring(kAutomationProxy)},
          std::tuple{std::wstring(L"\\TypeLib"), L"", library},
          std::tuple{std::wstring(L"\\TypeLib"), L"Version", kLibraryVersion}}) {
      if (const LONG status = setValue(root, key + sub, name, data); status != ERROR_SUCCESS) {
        return status;
      }
    }
  }
  return ERROR_SUCCESS;
}

LONG removeKeys(HKEY root) {
  const std::wstring keys[] = {L"CLSID\\" + braced(kQuorvaneClsid), kVersionedProgId, kProgIdText,
                               L"Interface\\" + braced(kQuorvaneEarlierIid),
                               L"Interface\\" + braced(kQuorvaneEventsEarlierIid)};
  for (const std::wstring& key : keys) {
    if (const LONG status = removeTree(root, key); status != ERROR_SUCCESS) {
      return status;
    }
  }
  return ERROR_SUCCESS;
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

long registerServer(Scope scope) {
  const std::wstring path = modulePath();
  if (path.empty()) {
    return HRESULT_FROM_WIN32(GetLastError());
  }
  ITypeLib* library = nullptr;
  if (const HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, &library); FAILED(hr)) {
    return hr;
  }
  std::wstring file = path;
  HRESULT hr = scope == Scope::Machine ? RegisterTypeLib(library, file.data(), nullptr)
                                       : RegisterTypeLibForUser(library, file.data(), nullptr);
  library->Release();
  if (FAILED(hr)) {
    return hr;
  }
  LONG status = ERROR_SUCCESS;
  HKEY root = classesRoot(scope, KEY_WRITE, &status);
  if (root == nullptr) {
    return HRESULT_FROM_WIN32(status);
  }
  status = writeKeys(root, path);
  RegCloseKey(root);
  if (status != ERROR_SUCCESS) {
    unregisterServer(scope);
    return HRESULT_FROM_WIN32(status);
  }
  return S_OK;
}

long unregisterServer(Scope scope) {
  const GUID library = kLibraryGuid;
  // A library that is not registered is already where unregistration leaves it.
  BSTR registeredPath = nullptr;
  if (SUCCEEDED(QueryPathOfRegTypeLib(library, kLibraryMajor, kLibraryMinor, 0, &registeredPath))) {
    SysFreeString(registeredPath);
    const HRESULT hr =
        scope == Scope::Machine
            ? UnRegisterTypeLib(library, kLibraryMajor, kLibraryMinor, 0, SYS_WIN64)
            : UnRegisterTypeLibForUser(library, kLibraryMajor, kLibraryMinor, 0, SYS_WIN64);
    if (FAILED(hr)) {
      return hr;
    }
  }
  LONG status = ERROR_SUCCESS;
  HKEY root = classesRoot(scope, KEY_ALL_ACCESS, &status);
  if (root == nullptr) {
    return HRESULT_FROM_WIN32(status);
  }
  status = removeKeys(root);
  RegCloseKey(root);
  return HRESULT_FROM_WIN32(status);
}

}  // namespace qv::control::component::windows
