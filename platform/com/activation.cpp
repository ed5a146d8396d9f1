/*
 * Creates objects from registered component modules and runs a module's registration exports by
 * path. A creation reads every store on the search path, takes the first one that knows the class,
 * loads the module its record names, gets a factory from DllGetClassObject and has the factory
 * make the object. Registration shares just the loading and the export lookup. Both paths go
 * through one process-wide map of module handles under a mutex, and freeUnusedModules is what
 * takes entries out of it.
 */
#include "platform/com/activation.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <map>
#include <mutex>

#include "platform/base/utf.h"
#include "platform/com/class_factory.h"
#include "platform/com/files_p.h"
#include "platform/com/server.h"

namespace qv::com {

namespace {

// The mutex is held across dlopen and DllCanUnloadNow, and std::mutex is not recursive: code a
// module runs at either moment must not call back into a function here that takes it.
struct ModuleCache {
  std::mutex mutex;
  std::map<std::string, void*> handles;  // by absolute path
};

ModuleCache& moduleCache() {
  static ModuleCache* cache = new ModuleCache;  // never destroyed: modules outlive statics
  return *cache;
}

void setError(std::string* error, std::string message) {
  if (error) {
    *error = std::move(message);
  }
}

// The module's handle, loading it on first use.
HResult loadModule(const std::string& path, void** handle, std::string* error) {
  *handle = nullptr;
  char resolved[PATH_MAX];
  // Resolving links and relative parts gives each file one key, so "./grid.ocx" and its absolute
  // path share one handle. A path that cannot be resolved fails here, before the lock is taken.
  if (::realpath(path.c_str(), resolved) == nullptr) {
    setError(error, "com: module " + path + " does not exist");
    return CO_E_DLLNOTFOUND;
  }
  ModuleCache& cache = moduleCache();
  std::lock_guard<std::mutex> guard(cache.mutex);
  if (auto it = cache.handles.find(resolved); it != cache.handles.end()) {
    *handle = it->second;
    return S_OK;
  }
  // RTLD_NOW makes an unresolved function fail here with a reason instead of at its first call.
  // RTLD_LOCAL keeps the module's symbols out of the lookup for modules loaded later, which export
  // the same names.
  void* loaded = ::dlopen(resolved, RTLD_NOW | RTLD_LOCAL);
  if (loaded == nullptr) {
    // dlerror clears its message as it answers, so it is called once and kept; a null answer must
    // not reach the string concatenation.
    const char* reason = ::dlerror();
    setError(error, std::string("com: cannot load module ") + resolved + ": " +
                        (reason ? reason : "unknown reason"));
    return CO_E_DLLNOTFOUND;
  }
  // Only a successful load is remembered, so a module that failed to load is tried afresh at the
  // next request.
  cache.handles.emplace(resolved, loaded);
  *handle = loaded;
  return S_OK;
}

template <class Function>
HResult findExport(void* handle, const std::string& path, const char* name, Function* function,
                   std::string* error) {
  *function = reinterpret_cast<Function>(::dlsym(handle, name));
  if (*function == nullptr) {
    setError(error, "com: " + path + " does not export " + name + "; it is not a component module");
    return CO_E_ERRORINDLL;
  }
  return S_OK;
}

// Shortens a path below the working directory for messages: in /home/app, "/home/app/lib/grid.ocx"
// becomes "lib/grid.ocx". The slash at the end of the prefix keeps "/home/apple/grid.ocx" from
// matching. Any other path, or a failing getcwd, gives the path back whole.
std::string displayedPath(const std::string& path) {
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) {
    return path;
  }
  const std::string prefix = std::string(cwd) + "/";
  if (path.compare(0, prefix.size(), prefix) == 0) {
    return path.substr(prefix.size());
  }
  return path;
}

// The module stays in the cache after the call, whatever the export answers; freeUnusedModules can
// drop it later.
HResult callRegistration(const std::string& modulePath, const char* exportName,
                         std::string* error) {
  void* handle = nullptr;
  if (const HResult hr = loadModule(modulePath, &handle, error); FAILED(hr)) {
    return hr;
  }
  DllRegisterServerFn function = nullptr;
  if (const HResult hr = findExport(handle, modulePath, exportName, &function, error); FAILED(hr)) {
    return hr;
  }
  const HResult hr = function();
  if (FAILED(hr)) {
    setError(error, "com: " + std::string(exportName) + " of " + modulePath + " failed with " +
                        formatHResult(hr));
  }
  return hr;
}

}  // namespace

// For "Grid.Control.1" with the run time in /opt/lib, the module named is /opt/lib/Grid.ocx. A
// ProgID without a dot is used whole, since substr takes npos as "to the end", and a run-time path
// without a slash leaves the folder empty, because npos + 1 is 0. The file is not checked for
// existence.
std::string registerCommandFor(std::u16string_view progId) {
  const std::u16string_view library = progId.substr(0, progId.find(u'.'));
  std::string folder = modulePathOf(&registerCommandFor);
  folder = folder.substr(0, folder.rfind('/') + 1);
  return "quorvane register " + displayedPath(folder + base::toUtf8(library) + ".ocx");
}

namespace {

// Creation from a store already read, so a lookup by ProgID reads the store once.
HResult createFromStore(const registry::Store& store, const registry::Contents& contents,
                        const Guid& clsid, const Guid& iid, void** out, std::string* error) {
  const registry::ClassRecord* record = contents.findClass(clsid);
  if (record == nullptr) {
    setError(error,
             "com: class " + clsid.toString() + " is not registered in " + store.recordsPath());
    return REGDB_E_CLASSNOTREG;
  }
  const std::string label =
      record->progId.empty() ? clsid.toString() : "\"" + base::toUtf8(record->progId) + "\"";
  // Tested ahead of loadModule, which would also fail, so that the message can name the class and
  // tell the reader how to register it again.
  if (!files::exists(record->modulePath)) {
    setError(error, "com: class " + label + " is registered to " + record->modulePath +
                        ", which does not exist; build it, or run: quorvane register <path of "
                        "the module>");
    return CO_E_DLLNOTFOUND;
  }
  void* handle = nullptr;
  if (const HResult hr = loadModule(record->modulePath, &handle, error); FAILED(hr)) {
    return hr;
  }
  DllGetClassObjectFn getClassObject = nullptr;
  if (const HResult hr =
          findExport(handle, record->modulePath, "DllGetClassObject", &getClassObject, error);
      FAILED(hr)) {
    return hr;
  }
  ComPtr<IClassFactory> factory;
  // A factory call that reports success but hands back null is turned into E_POINTER, so the call
  // through the factory below has an object behind it.
  if (const HResult hr = getClassObject(clsid, IClassFactory::kIid, factory.putVoid());
      FAILED(hr) || !factory) {
    setError(error, "com: " + record->modulePath + " has no class factory for " + label + " (" +
                        formatHResult(FAILED(hr) ? hr : E_POINTER) + ")");
    return FAILED(hr) ? hr : E_POINTER;
  }
  // The null outer object asks for no aggregation. The factory reference is dropped on return; the
  // caller owns just what arrives in *out.
  const HResult hr = factory->CreateInstance(nullptr, iid, out);
  if (FAILED(hr)) {
    *out = nullptr;
    setError(error, "com: creating " + label + " for interface " + iid.toString() +
                        " failed with " + formatHResult(hr));
  }
  return hr;
}

}  // namespace

namespace {

// Every store the search path names, read, in order; a store that cannot be read is an error
// rather than a reason to fall through to another store's registration.
Result<std::vector<std::pair<registry::Store, registry::Contents>>> readStores() {
  std::vector<std::pair<registry::Store, registry::Contents>> stores;
  // One unreadable store fails the whole search, even when an earlier store already holds the
  // class.
  for (registry::Store& store : registry::Store::searchPath()) {
    Result<registry::Contents> contents = store.load();
    if (!contents) {
      return contents.error();
    }
    // The store is moved only after load() has run on it; the pair keeps each store beside its own
    // contents for messages and lookups.
    stores.emplace_back(std::move(store), std::move(*contents));
  }
  return stores;
}

std::string searched(const std::vector<std::pair<registry::Store, registry::Contents>>& stores) {
  std::string folders;
  for (const auto& [store, contents] : stores) {
    folders += (folders.empty() ? "" : ", ") + store.directory();
  }
  return folders;
}

// What both creations share: the out-pointer cleared first, and every store read before
// `create` looks for the class in them.
template <class Create>
HResult createFromSearch(void** out, std::string* error, Create create) {
  // This failure leaves *error untouched, unlike an unreadable store below, whose message is
  // passed on.
  if (out == nullptr) {
    return E_POINTER;
  }
  *out = nullptr;
  auto stores = readStores();
  if (!stores) {
    setError(error, stores.error().message);
    return stores.code();
  }
  return create(*stores);
}

}  // namespace

HResult createByClsid(const Guid& clsid, const Guid& iid, void** out, std::string* error) {
  return createFromSearch(out, error, [&](const auto& stores) {
    // The first store with the class decides. If its module is missing or fails, that error is the
    // answer and later stores are not tried.
    for (const auto& [store, contents] : stores) {
      if (contents.findClass(clsid) != nullptr) {
        return createFromStore(store, contents, clsid, iid, out, error);
      }
    }
    setError(error, "com: class " + clsid.toString() + " is not registered (searched " +
                        searched(stores) + ")");
    return REGDB_E_CLASSNOTREG;
  });
}

HResult createByProgId(std::u16string_view progId, const Guid& iid, void** out,
                       std::string* error) {
  return createFromSearch(out, error, [&](const auto& stores) {
    for (const auto& [store, contents] : stores) {
      const registry::ProgIdRecord* entry = contents.findProgId(progId);
      if (entry == nullptr) {
        continue;
      }
      // The ProgID and its class must be in the same store: a ProgID whose class is registered
      // only in a later store still fails here, with REGDB_E_CLASSNOTREG rather than the
      // CO_E_CLASSSTRING of an unknown ProgID.
      if (contents.findClass(entry->clsid) == nullptr) {
        setError(error, "com: class \"" + base::toUtf8(progId) + "\" names " +
                            entry->clsid.toString() + ", which is not registered in " +
                            store.directory() + "; run: " + registerCommandFor(progId));
        return REGDB_E_CLASSNOTREG;
      }
      return createFromStore(store, contents, entry->clsid, iid, out, error);
    }
    setError(error, "com: class \"" + base::toUtf8(progId) + "\" is not registered (searched " +
                        searched(stores) + "); run: " + registerCommandFor(progId));
    return CO_E_CLASSSTRING;
  });
}

HResult registerModule(const std::string& modulePath, std::string* error) {
  return callRegistration(modulePath, "DllRegisterServer", error);
}

HResult unregisterModule(const std::string& modulePath, std::string* error) {
  return callRegistration(modulePath, "DllUnregisterServer", error);
}

std::size_t freeUnusedModules() {
  ModuleCache& cache = moduleCache();
  std::lock_guard<std::mutex> guard(cache.mutex);
  std::size_t freed = 0;
  for (auto it = cache.handles.begin(); it != cache.handles.end();) {
    // A module without this export cannot be asked, so it stays loaded. The answer is taken before
    // dlclose, after which the function pointer is no longer valid.
    auto canUnload = reinterpret_cast<DllCanUnloadNowFn>(::dlsym(it->second, "DllCanUnloadNow"));
    if (canUnload != nullptr && canUnload() == S_OK) {
      ::dlclose(it->second);
      // erase answers the next entry, so the loop advances in just one of its two branches.
      it = cache.handles.erase(it);
      ++freed;
    } else {
      ++it;
    }
  }
  return freed;
}

// Counts resolved paths, so a module reached both directly and through a link counts once.
std::size_t loadedModuleCount() {
  ModuleCache& cache = moduleCache();
  std::lock_guard<std::mutex> guard(cache.mutex);
  return cache.handles.size();
}

}  // namespace qv::com
