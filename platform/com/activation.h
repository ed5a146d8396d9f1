// The container's side: create an object by ProgID or CLSID through the registration store,
// loading the module that serves it, and call a module's registration exports by path.
//
// Loaded modules stay in a process-wide cache; a module is unloaded only by
// freeUnusedModules, and only when its DllCanUnloadNow answers S_OK. Every failure comes with
// a message a person can act on, starting "com: ".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/base/export.h"
#include "platform/com/registry.h"
#include "platform/com/result.h"
#include "platform/com/unknown.h"

namespace qv::com {

// CO_E_CLASSSTRING for a ProgID that is not registered (the message names the command that
// registers it), REGDB_E_CLASSNOTREG for a class without a record, CO_E_DLLNOTFOUND for a
// module that is missing or does not load, CO_E_ERRORINDLL for one without the export, or
// whatever the module's factory answers.
[[nodiscard]] QV_EXPORT HResult createByProgId(std::u16string_view progId, const Guid& iid,
                                               void** out, std::string* error = nullptr);
[[nodiscard]] QV_EXPORT HResult createByClsid(const Guid& clsid, const Guid& iid, void** out,
                                              std::string* error = nullptr);

template <class T>
Result<ComPtr<T>> createByProgId(std::u16string_view progId) {
  ComPtr<T> object;
  std::string message;
  const HResult hr = createByProgId(progId, T::kIid, object.putVoid(), &message);
  if (FAILED(hr)) {
    return Error{hr, message};
  }
  return object;
}

// Loads the module (or finds it loaded) and calls its DllRegisterServer or
// DllUnregisterServer, which write to the store the environment names.
[[nodiscard]] QV_EXPORT HResult registerModule(const std::string& modulePath,
                                               std::string* error = nullptr);
[[nodiscard]] QV_EXPORT HResult unregisterModule(const std::string& modulePath,
                                                 std::string* error = nullptr);

// Unloads every cached module whose DllCanUnloadNow answers S_OK; answers how many.
QV_EXPORT std::size_t freeUnusedModules();
// How many modules the cache holds.
QV_EXPORT std::size_t loadedModuleCount();

// The command that would register the module serving a ProgID, for messages: the module is
// taken to be "<first part of the ProgID>.ocx" beside the run time.
std::string registerCommandFor(std::u16string_view progId);

}  // namespace qv::com
