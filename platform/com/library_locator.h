// Where a reader finds a type library: in a file, or by its identifier. A file is a module
// or the run time carrying the library as its TYPELIB resource 1, or a type-library file as
// the registration writes it. By identifier, the automation library is built in
// (automation_library.h); any other is the one registered under its identifier, and a
// library one library imports is also found as the file the import names, beside the
// importing file. The run time's own library is, failing those, read from the run time
// this process runs on.
#pragma once

#include <span>
#include <string>

#include "platform/base/export.h"
#include "platform/com/registry.h"
#include "platform/com/type_library.h"

namespace qv::com::typelib {

struct Located {
  Library library;
  std::string location;  // the file it was read from, or "built in"
};

inline constexpr std::string_view kBuiltIn = "built in";

QV_EXPORT Result<Library> readLibraryFrom(const std::string& path);

// Any version of the library, registered in the first of the stores that has it.
QV_EXPORT Result<Located> findLibrary(const Guid& libid, std::span<const registry::Store> stores);
QV_EXPORT Result<Located> findLibrary(const Guid& libid, const registry::Store& store);

// What a library read from importerPath imports: the same identifier and major version,
// and at least the minor version the import asks for.
QV_EXPORT Result<Located> findImport(const ImportedLibrary& import, const std::string& importerPath,
                                     std::span<const registry::Store> stores);
QV_EXPORT Result<Located> findImport(const ImportedLibrary& import, const std::string& importerPath,
                                     const registry::Store& store);

}  // namespace qv::com::typelib
