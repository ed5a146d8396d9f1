#include "control/component/windows/module.h"

#include <exception>
#include <mutex>
#include <new>

#include "platform/base/utf.h"
#include "platform/host/host_error.h"

#include "control/component/windows/native.h"

namespace qv::control::component::windows {

namespace {

std::atomic<long> gObjects{0};
std::atomic<long> gLocks{0};

constexpr wchar_t kSource[] = L"QuorvaneCTL.Quorvane";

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

ITypeInfo* dispatchTypeInfoOf(REFGUID guid) {
  ITypeLib* lib = library();
  ITypeInfo* info = nullptr;
  if (lib == nullptr || FAILED(lib->GetTypeInfoOfGuid(guid, &info))) {
    return nullptr;
  }
  return info;
}

ITypeInfo* typeInfoOf(REFGUID guid) {
  Ref<ITypeInfo> info(dispatchTypeInfoOf(guid));
  if (!info) {
    return nullptr;
  }
  TYPEATTR* attributes = nullptr;
  if (FAILED(info->GetTypeAttr(&attributes))) {
    return nullptr;
  }
  const bool dual =
      attributes->typekind == TKIND_DISPATCH && (attributes->wTypeFlags & TYPEFLAG_FDUAL) != 0;
  info->ReleaseTypeAttr(attributes);
  if (!dual) {
    return info.detach();
  }
  HREFTYPE table = 0;
  ITypeInfo* tableInfo = nullptr;
  if (FAILED(info->GetRefTypeOfImplType(static_cast<UINT>(-1), &table)) ||
      FAILED(info->GetRefTypeInfo(table, &tableInfo))) {
    return nullptr;
  }
  return tableInfo;
}

HRESULT reportError(long number, std::u16string_view description) {
  ICreateErrorInfo* create = nullptr;
  if (SUCCEEDED(CreateErrorInfo(&create))) {
    const std::wstring text(description.begin(), description.end());
    create->SetSource(const_cast<LPOLESTR>(kSource));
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

HRESULT reportCurrentException() {
  try {
    throw;
  } catch (const host::HostError& error) {
    return reportError(error.number(), base::fromUtf8(error.description()));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (const std::exception& error) {
    reportError(0, base::fromUtf8(error.what()));
    return E_FAIL;
  } catch (...) {
    return E_FAIL;
  }
}

}  // namespace qv::control::component::windows
