// Our headers first: the system's macros would rewrite their names.
#include "platform/com/windows/server_module.h"

#include <atomic>
#include <mutex>
#include <string>

#include "platform/com/windows/module_file.h"
#include "platform/com/windows/module_type_library.h"
#include "platform/com/windows/system_guid.h"

namespace qv::com::windows {

namespace {

std::atomic<long> gObjects{0};
std::atomic<long> gLocks{0};

// The library is read once per process; ITypeLib and ITypeInfo are free-threaded.
ITypeLib* library() {
  static std::once_flag once;
  static ITypeLib* loaded = nullptr;
  std::call_once(once, [] {
    const std::wstring path = modulePath();
    if (FAILED(LoadTypeLibEx(path.c_str(), REGKIND_NONE, &loaded))) {
      loaded = nullptr;
    }
  });
  return loaded;
}

}  // namespace

void objectCreated() {
  gObjects.fetch_add(1);
}

void objectDestroyed() {
  gObjects.fetch_sub(1);
}

void lockModule(bool lock) {
  if (lock) {
    gLocks.fetch_add(1);
    return;
  }
  // An unlock without a lock is ignored rather than letting the count go below zero.
  long held = gLocks.load();
  while (held > 0 && !gLocks.compare_exchange_weak(held, held - 1)) {
  }
}

bool canUnload() {
  return gObjects.load() == 0 && gLocks.load() == 0;
}

void pinModule() {
  static std::once_flag once;
  std::call_once(once, [] {
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&pinModule), &self);
  });
}

ITypeInfo* dispatchTypeInfoOf(const Guid& guid) {
  ITypeLib* lib = library();
  ITypeInfo* info = nullptr;
  if (lib == nullptr || FAILED(lib->GetTypeInfoOfGuid(systemGuid(guid), &info))) {
    return nullptr;
  }
  return info;
}

ITypeInfo* typeInfoOf(const Guid& guid) {
  ITypeInfo* info = dispatchTypeInfoOf(guid);
  if (info == nullptr) {
    return nullptr;
  }
  TYPEATTR* attributes = nullptr;
  if (FAILED(info->GetTypeAttr(&attributes))) {
    info->Release();
    return nullptr;
  }
  const bool dual =
      attributes->typekind == TKIND_DISPATCH && (attributes->wTypeFlags & TYPEFLAG_FDUAL) != 0;
  info->ReleaseTypeAttr(attributes);
  if (!dual) {
    return info;
  }
  HREFTYPE table = 0;
  ITypeInfo* tableInfo = nullptr;
  if (FAILED(info->GetRefTypeOfImplType(static_cast<UINT>(-1), &table)) ||
      FAILED(info->GetRefTypeInfo(table, &tableInfo))) {
    tableInfo = nullptr;
  }
  info->Release();
  return tableInfo;
}

HResult reportError(std::u16string_view source, std::int32_t number,
                    std::u16string_view description) {
  ICreateErrorInfo* create = nullptr;
  if (SUCCEEDED(CreateErrorInfo(&create))) {
    const std::wstring from(source.begin(), source.end());
    const std::wstring text(description.begin(), description.end());
    create->SetSource(const_cast<LPOLESTR>(from.c_str()));
    create->SetDescription(const_cast<LPOLESTR>(text.c_str()));
    IErrorInfo* info = nullptr;
    if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)))) {
      SetErrorInfo(0, info);
      info->Release();
    }
    create->Release();
  }
  return MAKE_HRESULT(SEVERITY_ERROR, FACILITY_CONTROL, static_cast<WORD>(number & 0xFFFF));
}

}  // namespace qv::com::windows
