// The type names a library uses and where each is defined, so that a reader can tell
// whether a library can be understood with the libraries it imports.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/export.h"
#include "platform/com/type_library.h"

namespace qv::com::typelib {

// A type name that a library uses: a member's result or parameter, an alias's target, an
// interface a class implements or an interface extends. `where` says which, as
// "Type.Member" or "Type".
struct Reference {
  std::u16string name;
  std::u16string where;
  friend bool operator==(const Reference&, const Reference&) = default;
};
QV_EXPORT std::vector<Reference> referencesOf(const Library& library);

// The library that defines a name: the library itself, else the first of its imports that
// does (given in the order the library lists them; null for one that was not found), else
// null.
QV_EXPORT const Library* definingLibrary(const Library& library,
                                         std::span<const Library* const> imports,
                                         std::u16string_view name);

}  // namespace qv::com::typelib
