// The system's type library read back into the model, through ITypeLib and ITypeInfo, so that
// a library COM loads is shown as the run time's own are: by its file (a module carrying it as
// its TYPELIB resource, or a .tlb), or by its identifier, registered per user or for the
// machine.
#pragma once

#include <string>
#include <vector>

#include "platform/com/guid.h"
#include "platform/com/result.h"
#include "platform/com/type_library.h"

namespace qv::com::windows {

struct LoadedLibrary {
  typelib::Library library;
  std::string location;  // the file the system read it from
  // Where the system found each library in library.imports, in the same order.
  std::vector<std::string> importLocations;
  // The references the system could not follow: a client could not use all of the library.
  std::vector<std::string> unresolved;
  // The types of kinds the model has no form for (enums, structs, modules, unions), as
  // "NAME (kind)", in library order; a library of controls has none.
  std::vector<std::string> notShown;
};

// The library in the file at `path` (UTF-8), as LoadTypeLibEx reads it, registering nothing.
Result<LoadedLibrary> loadTypeLibraryFile(const std::string& path);

// The registered library `libid`, looked up as COM does: the per-user registration
// (HKEY_CURRENT_USER\Software\Classes\TypeLib) before the machine's, the highest version in the
// first that has any, its 64-bit file before its 32-bit one.
Result<LoadedLibrary> loadRegisteredTypeLibrary(const Guid& libid);

}  // namespace qv::com::windows
