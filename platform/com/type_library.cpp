// The type-library model: finding a type, and members made from dispatch descriptions. Its
// binary form is written and read in type_library_writer.cpp and type_library_reader.cpp, its
// text form in type_library_text.cpp.
#include "platform/com/type_library.h"

namespace qv::com::typelib {

const TypeInfo* Library::findType(std::u16string_view typeName) const {
  for (const TypeInfo& type : types) {
    if (type.name == typeName) {
      return &type;
    }
  }
  return nullptr;
}

Type typeFromDesc(const TypeDesc& desc) {
  return Type{desc.vt, desc.indirection, std::u16string(desc.userType)};
}

Member memberFromDesc(const MemberDesc& desc, TypeKind owner) {
  Member member;
  member.name = desc.name;
  member.id = desc.id;
  member.kind = desc.kind;
  member.flags = desc.flags;
  member.category = desc.category;
  for (const ParamDesc& p : desc.params) {
    Param param;
    if (p.listing == ParamName::Listed) {
      param.name = p.name;
    }
    param.type = typeFromDesc(p.type);
    param.flags = p.flags;
    if (p.flags & PARAMFLAG_FHASDEFAULT) {
      param.defaultValue =
          Constant{p.defaultValue.vt, p.defaultValue.number, std::u16string(p.defaultValue.text)};
    }
    member.params.push_back(std::move(param));
  }
  if (owner == TypeKind::DualInterface) {
    member.result = Type{VT_HRESULT};
    if (desc.result.vt != VT_VOID) {
      Type pointer = typeFromDesc(desc.result);
      ++pointer.indirection;
      member.params.push_back(Param{{}, pointer, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL, {}});
    }
  } else {
    member.result = typeFromDesc(desc.result);
  }
  return member;
}

}  // namespace qv::com::typelib
