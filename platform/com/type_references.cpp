/*
 * Walks a library to collect each type name it uses, then finds which library defines a given
 * name. The list keeps library order and repeats a name for each use. Nothing is resolved while
 * collecting, so a caller passes each name on to definingLibrary.
 */
#include "platform/com/type_references.h"

namespace qv::com::typelib {

namespace {

// Built-in types need no definition, so only user-defined ones count.
void addType(std::vector<Reference>& out, const Type& type, const std::u16string& where) {
  if (type.vt == VT_USERDEFINED) {
    out.push_back({type.userType, where});
  }
}

}  // namespace

std::vector<Reference> referencesOf(const Library& library) {
  std::vector<Reference> out;
  for (const TypeInfo& type : library.types) {
    if (type.kind == TypeKind::Alias) {
      addType(out, type.aliasOf, type.name);
    }
    for (const ImplementedInterface& implemented : type.interfaces) {
      out.push_back({implemented.name, type.name});
    }
    for (const Member& member : type.members) {
      const std::u16string where = type.name + u"." + member.name;
      addType(out, member.result, where);
      for (const Param& param : member.params) {
        addType(out, param.type, where);
      }
    }
  }
  return out;
}

const Library* definingLibrary(const Library& library, std::span<const Library* const> imports,
                               std::u16string_view name) {
  if (library.findType(name) != nullptr) {
    return &library;
  }
  // The order matters: when two imports define the name, the first wins.
  for (const Library* imported : imports) {
    if (imported != nullptr && imported->findType(name) != nullptr) {
      return imported;
    }
  }
  return nullptr;
}

}  // namespace qv::com::typelib
