// The type-library model written as the system's own type library, through ICreateTypeLib2,
// so that the system's loaders, Invoke and every COM client read what the member tables say.
#pragma once

#include <string>

#include "platform/com/type_library.h"

namespace qv::com::windows {

// Writes the library to `path`. Its types keep their order, flags, versions and identifiers,
// every member its id, kind, flags, parameters and slot. IDispatch and IUnknown come from the
// automation library; a type the library imports from anywhere else reaches Windows clients
// as a plain dispatch object, since Windows has no such library to import. Answers an empty
// string, or what failed, naming the type and member.
std::string createSystemTypeLibrary(const typelib::Library& library, const std::wstring& path);

}  // namespace qv::com::windows
