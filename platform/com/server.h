// What a component module needs for its four exports. The module describes itself once in a
// ServerDescriptor (its classes with their create functions, every interface identifier, the
// type-library model, its lifetime counter) and each export forwards to the matching
// function here:
//
//   extern "C" QV_COM_EXPORT HResult DllRegisterServer() {
//     return serverRegister(descriptor(), modulePathOf(&DllRegisterServer));
//   }
//   extern "C" QV_COM_EXPORT HResult DllUnregisterServer() { ... serverUnregister ... }
//   extern "C" QV_COM_EXPORT HResult DllGetClassObject(const Guid& clsid, const Guid& iid,
//                                                      void** out) {
//     return serverGetClassObject(descriptor(), clsid, iid, out);
//   }
//   extern "C" QV_COM_EXPORT HResult DllCanUnloadNow() { return serverCanUnloadNow(descriptor()); }
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/export.h"
#include "platform/com/class_factory.h"
#include "platform/com/registry.h"
#include "platform/com/type_library.h"

#define QV_COM_EXPORT __attribute__((visibility("default")))

namespace qv::com {

// The signatures of the four exports, as a container looks them up.
using DllRegisterServerFn = HResult (*)();
using DllUnregisterServerFn = HResult (*)();
using DllGetClassObjectFn = HResult (*)(const Guid& clsid, const Guid& iid, void** out);
using DllCanUnloadNowFn = HResult (*)();

struct ServerClass {
  Guid clsid;
  std::u16string_view name;
  std::u16string_view progId{};  // empty: the class has none
  registry::ClassKind kind = registry::ClassKind::Class;
  std::uint32_t miscStatus = 0;
  std::span<const Guid> defaultInterfaces{};  // earlier first, current last
  std::span<const Guid> eventInterfaces{};    // earlier first, current last
  int toolboxBitmap = 0;                      // resource id in the module; 0 for none
  CreateFunction create = nullptr;            // null: not creatable from outside the module
};

// An interface identifier to register, current or earlier, with the name it goes by.
struct ServerInterface {
  Guid iid;
  std::u16string_view name;
};

struct ServerDescriptor {
  std::span<const ServerClass> classes;
  std::span<const ServerInterface> interfaces;
  const typelib::Library* typeLibrary = nullptr;
  ModuleLifetime* lifetime = nullptr;
};

// Writes every record of the module in one change of the store, and the type library to a
// file of the store. Registering again replaces the records; SELFREG_E_CLASS or
// SELFREG_E_TYPELIB on failure, with the reason in *error when given.
QV_EXPORT HResult serverRegister(const ServerDescriptor& server, const std::string& modulePath,
                                 std::string* error = nullptr);
// Removes everything serverRegister wrote; removing what is not there is not an error.
QV_EXPORT HResult serverUnregister(const ServerDescriptor& server, std::string* error = nullptr);
// The class factory of a creatable class; CLASS_E_CLASSNOTAVAILABLE for any other class.
QV_EXPORT HResult serverGetClassObject(const ServerDescriptor& server, const Guid& clsid,
                                       const Guid& iid, void** out);
QV_EXPORT HResult serverCanUnloadNow(const ServerDescriptor& server);

// Where the type library of a library goes in a store.
std::string typeLibraryPath(const registry::Store& store, const typelib::Library& library);

// The absolute path of the loaded file (module or program) that holds the address.
QV_EXPORT std::string modulePathOf(const void* addressInModule);

template <class Function>
std::string modulePathOf(Function* function) {
  return modulePathOf(reinterpret_cast<const void*>(function));
}

}  // namespace qv::com
