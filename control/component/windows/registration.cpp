#include "control/component/windows/registration.h"

#include <string>
#include <vector>

#include "control/component/ids.h"
#include "platform/com/windows/module_file.h"

namespace qv::control::component::windows {

namespace {

using com::windows::braced;
using com::windows::ClassesEntry;

std::wstring wide(std::u16string_view text) {
  return std::wstring(text.begin(), text.end());
}

const std::wstring kProgIdText = wide(kProgId);
// The ProgID with the class's version, which the version-independent one points to.
const std::wstring kVersionedProgId = kProgIdText + L".1";
const std::wstring kLibraryVersion =
    std::to_wstring(kLibraryMajor) + L"." + std::to_wstring(kLibraryMinor);
// The automation marshaller, for interfaces described by a type library.
constexpr wchar_t kAutomationProxy[] = L"{00020424-0000-0000-C000-000000000046}";

struct EarlierInterface {
  const com::Guid& iid;
  const wchar_t* name;
};
const EarlierInterface kEarlierInterfaces[] = {{kQuorvaneEarlierIid, L"_Quorvane"},
                                               {kQuorvaneEventsEarlierIid, L"__Quorvane"}};

std::vector<ClassesEntry> entries(const std::wstring& path) {
  const std::wstring clsid = L"CLSID\\" + braced(kQuorvaneClsid);
  const std::wstring library = braced(kLibraryId);
  const std::wstring misc = std::to_wstring(kQuorvaneMiscStatus);
  std::vector<ClassesEntry> out = {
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
      // A key with no value.
      {clsid + L"\\Control", L"", std::nullopt},
  };
  for (const EarlierInterface& earlier : kEarlierInterfaces) {
    const std::wstring key = L"Interface\\" + braced(earlier.iid);
    out.push_back({key, L"", earlier.name});
    out.push_back({key + L"\\ProxyStubClsid32", L"", kAutomationProxy});
    out.push_back({key + L"\\TypeLib", L"", library});
    out.push_back({key + L"\\TypeLib", L"Version", kLibraryVersion});
  }
  return out;
}

}  // namespace

com::HResult registerServer(Scope scope) {
  const std::wstring path = com::windows::modulePath();
  if (path.empty()) {
    return com::windows::lastErrorResult();
  }
  if (const com::HResult hr = com::windows::registerTypeLibrary(scope, path); com::FAILED(hr)) {
    return hr;
  }
  if (const com::HResult hr = com::windows::writeClasses(scope, entries(path)); com::FAILED(hr)) {
    unregisterServer(scope);
    return hr;
  }
  return com::S_OK;
}

com::HResult unregisterServer(Scope scope) {
  if (const com::HResult hr =
          com::windows::unregisterTypeLibrary(scope, kLibraryId, kLibraryMajor, kLibraryMinor);
      com::FAILED(hr)) {
    return hr;
  }
  const std::wstring keys[] = {L"CLSID\\" + braced(kQuorvaneClsid), kVersionedProgId, kProgIdText,
                               L"Interface\\" + braced(kQuorvaneEarlierIid),
                               L"Interface\\" + braced(kQuorvaneEventsEarlierIid)};
  return com::windows::removeClasses(scope, keys);
}

}  // namespace qv::control::component::windows
