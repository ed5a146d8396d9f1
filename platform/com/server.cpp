#include "platform/com/server.h"

#include <dlfcn.h>
#include <link.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>

#include "platform/com/files_p.h"

namespace qv::com {

namespace {

void setError(std::string* error, std::string message) {
  if (error) {
    *error = std::move(message);
  }
}

}  // namespace

// Version 1.0 gives "<store>/typelibs/<GUID>-1.0.qvtl". Versions get separate files, and
// unregistering finds the file only if GUID and version are unchanged.
std::string typeLibraryPath(const registry::Store& store, const typelib::Library& library) {
  return store.directory() + "/typelibs/" + library.guid.toString() + "-" +
         std::to_string(library.major) + "." + std::to_string(library.minor) + ".qvtl";
}

// Returns a SELFREG code on failure and puts the message in error, which may be null. Registering
// again overwrites the records with the same identifiers.
HResult serverRegister(const ServerDescriptor& server, const std::string& modulePath,
                       std::string* error) {
  if (modulePath.empty()) {
    setError(error, "com: the module does not know its own path");
    return SELFREG_E_CLASS;
  }
  const registry::Store store = registry::Store::fromEnvironment();
  const typelib::Library* library = server.typeLibrary;
  std::string libraryFile;
  if (library) {
    libraryFile = typeLibraryPath(store, *library);
    // The file is written before the records, so no record names a library file that is not there
    // yet.
    if (Status made = files::makeDirectories(store.directory() + "/typelibs"); !made) {
      setError(error, made.error().message);
      return SELFREG_E_TYPELIB;
    }
    if (Status written = typelib::writeFile(*library, libraryFile); !written) {
      setError(error, written.error().message);
      return SELFREG_E_TYPELIB;
    }
  }
  // Without a library this stays a default GUID, which the interface and class records then carry.
  const Guid libid = library ? library->guid : Guid{};
  const Status updated = store.update([&](registry::Contents& contents) {
    if (library) {
      contents.typeLibs[libid] =
          registry::TypeLibRecord{libid,         library->name, library->major, library->minor,
                                  library->lcid, libraryFile,   modulePath};
    }
    for (const ServerInterface& entry : server.interfaces) {
      contents.interfaces[entry.iid] =
          registry::InterfaceRecord{entry.iid, std::u16string(entry.name), libid};
    }
    for (const ServerClass& c : server.classes) {
      registry::ClassRecord record;
      record.clsid = c.clsid;
      record.name = c.name;
      record.progId = c.progId;
      record.modulePath = modulePath;
      record.kind = c.kind;
      record.miscStatus = c.miscStatus;
      record.defaultInterfaces.assign(c.defaultInterfaces.begin(), c.defaultInterfaces.end());
      record.eventInterfaces.assign(c.eventInterfaces.begin(), c.eventInterfaces.end());
      // Zero means the class has no bitmap and leaves the field empty. Otherwise resource 101 of
      // /m/x.so is recorded as "/m/x.so,101".
      if (c.toolboxBitmap != 0) {
        record.toolboxBitmap = modulePath + "," + std::to_string(c.toolboxBitmap);
      }
      record.typeLib = libid;
      contents.classes[c.clsid] = std::move(record);
      if (!c.progId.empty()) {
        contents.putProgId(registry::ProgIdRecord{std::u16string(c.progId), c.clsid});
      }
    }
  });
  if (!updated) {
    setError(error, updated.error().message);
    return SELFREG_E_CLASS;
  }
  return S_OK;
}

HResult serverUnregister(const ServerDescriptor& server, std::string* error) {
  const registry::Store store = registry::Store::fromEnvironment();
  const typelib::Library* library = server.typeLibrary;
  const Status updated = store.update([&](registry::Contents& contents) {
    for (const ServerClass& c : server.classes) {
      contents.classes.erase(c.clsid);
      if (!c.progId.empty()) {
        // Another class may have taken the ProgID since; leave its record alone.
        const registry::ProgIdRecord* entry = contents.findProgId(c.progId);
        if (entry && entry->clsid == c.clsid) {
          contents.eraseProgId(c.progId);
        }
      }
    }
    for (const ServerInterface& entry : server.interfaces) {
      contents.interfaces.erase(entry.iid);
    }
    if (library) {
      contents.typeLibs.erase(library->guid);
    }
  });
  if (!updated) {
    setError(error, updated.error().message);
    return SELFREG_E_CLASS;
  }
  if (library) {
    const std::string file = typeLibraryPath(store, *library);
    if (::unlink(file.c_str()) != 0 && files::exists(file)) {
      setError(error, "com: cannot remove " + file);
      return SELFREG_E_TYPELIB;
    }
  }
  return S_OK;
}

HResult serverGetClassObject(const ServerDescriptor& server, const Guid& clsid, const Guid& iid,
                             void** out) {
  if (out == nullptr) {
    return E_POINTER;
  }
  *out = nullptr;
  if (server.lifetime == nullptr) {
    return E_UNEXPECTED;
  }
  for (const ServerClass& c : server.classes) {
    if (c.clsid != clsid) {
      continue;
    }
    if (c.create == nullptr) {
      return CLASS_E_CLASSNOTAVAILABLE;
    }
    return makeClassFactory(c.create, *server.lifetime, iid, out);
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

HResult serverCanUnloadNow(const ServerDescriptor& server) {
  // Without a lifetime object nothing is counted, and the answer is that the module may be
  // unloaded.
  return server.lifetime ? server.lifetime->canUnloadNow() : S_OK;
}

std::string modulePathOf(const void* addressInModule) {
  Dl_info info{};
  link_map* object = nullptr;
  if (::dladdr1(addressInModule, &info, reinterpret_cast<void**>(&object), RTLD_DL_LINKMAP) == 0 ||
      info.dli_fname == nullptr) {
    return {};
  }
  char resolved[PATH_MAX];
  // For the program itself the loader answers its argv[0], which may be a bare name found
  // through PATH or anything its starter chose; the kernel knows the file.
  if (object != nullptr && object->l_name != nullptr && *object->l_name == '\0') {
    const ssize_t length = ::readlink("/proc/self/exe", resolved, sizeof resolved - 1);
    if (length > 0) {
      resolved[length] = '\0';
      return resolved;
    }
  }
  // The name is the one the loader was given, which may be relative.
  if (::realpath(info.dli_fname, resolved) != nullptr) {
    return resolved;
  }
  return info.dli_fname;
}

}  // namespace qv::com
