/*
 * Finds a type library by its id, or by what an importing library asks for, and reads it from a
 * file. Both searches feed candidate places to one Search object, which keeps the first library
 * that passes the caller's check and collects a reason for each refusal. The order of the calls is
 * therefore the order of preference, and the collected reasons end up in the final error.
 */
#include "platform/com/library_locator.h"

#include <cstring>
#include <functional>
#include <optional>
#include <span>

#include "platform/base/utf.h"
#include "platform/com/automation_library.h"
#include "platform/com/module_resources.h"
#include "platform/com/runtime_library.h"
#include "platform/com/server.h"

namespace qv::com::typelib {

namespace {

std::string describe(const Guid& libid, std::u16string_view name) {
  return (name.empty() ? std::string() : base::toUtf8(name) + " ") + libid.toString();
}

// A path without a slash gives ".", so a neighbour is looked up in the current folder. "/a.tlb"
// gives an empty string, and the caller's added slash then makes it the root.
std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Tries the places in order; the first library the check accepts wins, and a failure names
// every place tried.
class Search {
 public:
  // The check returns nothing to accept a library, or a description of what it is instead, which
  // accept puts after "holds" in the reason.
  explicit Search(std::function<std::optional<std::string>(const Library&)> check)
      : check_(std::move(check)) {}

  bool found() const { return found_.has_value(); }
  // Call once, and only after found() is true: it dereferences the optional and moves the result
  // out.
  Located take() { return std::move(*found_); }
  const std::string& tried() const { return tried_; }

  void builtIn(const Library& library) { accept(library, std::string(kBuiltIn)); }
  void file(const std::string& path) {
    // Once a library is accepted, later places are not even opened, so callers can list fallbacks
    // without testing in between.
    if (found()) {
      return;
    }
    Result<Library> read = readLibraryFrom(path);
    if (!read) {
      // An unreadable file is a reason to go on to the next place, not an end to the search.
      note(read.error().message);
      return;
    }
    accept(*read, path);
  }
  void note(const std::string& reason) {
    tried_ += tried_.empty() ? "" : "; ";
    tried_ += reason;
  }

 private:
  void accept(const Library& library, const std::string& location) {
    if (found()) {
      return;
    }
    if (std::optional<std::string> wrong = check_(library)) {
      note(location + " holds " + *wrong);
      return;
    }
    found_ = Located{library, location};
  }

  std::function<std::optional<std::string>(const Library&)> check_;
  std::optional<Located> found_;
  std::string tried_;
};

// The automation library, then the registration in each store in order.
void searchById(Search& search, const Guid& libid, std::span<const registry::Store> stores) {
  // This id is answered from the built-in library and returns before any store is loaded, so a
  // registration under the same id has no effect here.
  if (libid == kAutomationLibraryId) {
    search.builtIn(automationLibrary());
    return;
  }
  for (const registry::Store& store : stores) {
    if (search.found()) {
      return;
    }
    Result<registry::Contents> contents = store.load();
    if (!contents) {
      // A store that cannot be loaded is noted and the next one still gets its turn.
      search.note(contents.error().message);
    } else if (auto it = contents->typeLibs.find(libid); it != contents->typeLibs.end()) {
      // The registered library file comes first. The module path, if recorded, is a second chance
      // for when that file is gone, unreadable or holds another library.
      search.file(it->second.path);
      if (!it->second.modulePath.empty()) {
        search.file(it->second.modulePath);
      }
    } else {
      search.note("not registered in " + store.recordsPath());
    }
  }
}

// Applies to the run time's own library id and does nothing for others. It lets that library be
// found in the run time's module even when no store has registered it.
void searchOwnRunTime(Search& search, const Guid& libid) {
  if (libid != runtime::kLibraryId) {
    return;
  }
  const std::string path = modulePathOf(&runtime::runtimeLibrary);
  if (path.empty()) {
    search.note("the run time does not know its own file");
    return;
  }
  search.file(path);
}

std::string version(std::uint16_t major, std::uint16_t minor) {
  return std::to_string(major) + "." + std::to_string(minor);
}

}  // namespace

// Accepts two kinds of file. One that starts with kMagic is itself a type library; anything else
// must be an ELF module whose resource section holds resource 1 of the type-library kind. The kind
// is told from the content, so the file's extension does not matter.
Result<Library> readLibraryFrom(const std::string& path) {
  Result<std::vector<std::uint8_t>> content = resources::readModuleFile(path);
  if (!content) {
    return content.error();
  }
  const std::span<const std::uint8_t> bytes(*content);
  // The size is tested first so that memcmp does not run past the end of a short or empty file.
  if (bytes.size() >= sizeof kMagic && std::memcmp(bytes.data(), kMagic, sizeof kMagic) == 0) {
    Result<Library> library = read(bytes);
    if (!library) {
      return Error{library.code(), library.error().message + " in " + path};
    }
    return library;
  }
  Result<std::vector<std::uint8_t>> section =
      resources::findElfSection(bytes, resources::kSectionName, path);
  if (!section) {
    // Passed on unchanged, because findElfSection already puts the path in its messages; the
    // errors of the two parsers get it added here.
    return section.error();
  }
  Result<std::vector<resources::Resource>> found = resources::parse(*section);
  if (!found) {
    return Error{found.code(), found.error().message + " in " + path};
  }
  const resources::Resource* typelib = resources::find(*found, resources::kTypeTypeLib, 1);
  if (typelib == nullptr) {
    return Error{TYPE_E_CANTLOADLIBRARY, "com: " + path + " carries no type library"};
  }
  Result<Library> library = read(typelib->data);
  if (!library) {
    return Error{library.code(), library.error().message + " (type library of " + path + ")"};
  }
  return library;
}

Result<Located> findLibrary(const Guid& libid, std::span<const registry::Store> stores) {
  // The id inside the file is compared too, since a registered path may by now hold a different
  // library. The reason then names what was found there.
  Search search([&](const Library& library) -> std::optional<std::string> {
    if (library.guid != libid) {
      return describe(library.guid, library.name);
    }
    return std::nullopt;
  });
  searchById(search, libid, stores);
  searchOwnRunTime(search, libid);
  if (search.found()) {
    return search.take();
  }
  return Error{TYPE_E_CANTLOADLIBRARY,
               "com: type library " + libid.toString() + " is found nowhere: " + search.tried()};
}

Result<Located> findImport(const ImportedLibrary& import, const std::string& importerPath,
                           std::span<const registry::Store> stores) {
  Search search([&](const Library& library) -> std::optional<std::string> {
    if (library.guid != import.guid) {
      return describe(library.guid, library.name);
    }
    // A higher minor version will do, a different major one will not: an import of 2.3 accepts 2.3
    // and 2.5 but refuses 2.1 and 3.3.
    if (library.major != import.major || library.minor < import.minor) {
      return "version " + version(library.major, library.minor);
    }
    return std::nullopt;
  });
  searchById(search, import.guid, stores);
  // The file name recorded in the import is tried beside the importer, after the stores, so a
  // registered library that fits wins over a neighbouring copy.
  if (!import.file.empty()) {
    search.file(folderOf(importerPath) + "/" + base::toUtf8(import.file));
  }
  searchOwnRunTime(search, import.guid);
  if (search.found()) {
    return search.take();
  }
  return Error{TYPE_E_CANTLOADLIBRARY, "com: " + importerPath + " imports " +
                                           describe(import.guid, import.name) + " " +
                                           version(import.major, import.minor) +
                                           ", which is found nowhere: " + search.tried()};
}

Result<Located> findLibrary(const Guid& libid, const registry::Store& store) {
  // A span of one over the caller's store, which needs no copy and lives as long as the call.
  return findLibrary(libid, std::span(&store, 1));
}

Result<Located> findImport(const ImportedLibrary& import, const std::string& importerPath,
                           const registry::Store& store) {
  return findImport(import, importerPath, std::span(&store, 1));
}

}  // namespace qv::com::typelib
