// The type library as data: what a component says about its types and members, in the form
// that tools read. A module builds the model (mostly from its member tables), the
// registration writes it to a file in the format below, and readers validate every byte of
// that file, since it is outside input.
//
// File format, version 2. Integers are little-endian; a string is a u32 count of UTF-16 code
// units followed by the units; a GUID is 16 bytes (data1, data2, data3 little-endian, then
// data4); a record is a u32 byte length followed by exactly that many bytes.
//
//   file      = "QVTL" u16:version(2) u16:reserved(0) record(library)
//   library   = string:name guid u16:major u16:minor u32:lcid u16:flags string:helpString
//               string:helpFile u32:n record(import)*n u32:n record(type)*n
//   import    = string:name string:file guid u16:major u16:minor
//   type      = u8:kind string:name guid u16:major u16:minor u16:flags string:helpString
//               typeref:aliasOf u32:n (string:interface u16:implFlags)*n u32:n record(member)*n
//   member    = string:name i32:dispid u8:invokeKind u16:flags typeref:result string:category
//               string:helpString i32:vtableOffset u32:n record(param)*n
//   param     = string:name typeref u16:flags u8:hasDefault [u16:vt i32:number string:text]
//   typeref   = u16:vt u8:indirection string:userType
//
// A class lists the interfaces it implements; an interface lists the one it extends. Version
// 1 lacks the vtable offsets and the kind Interface; it still reads, every offset as -1.
// The file ends with the library record; anything after it, or a record whose content is
// longer or shorter than its length, makes the file malformed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/export.h"
#include "platform/com/dispatch.h"
#include "platform/com/guid.h"
#include "platform/com/result.h"
#include "platform/com/type_desc.h"

namespace qv::com::typelib {

inline constexpr char kMagic[4] = {'Q', 'V', 'T', 'L'};
inline constexpr std::uint16_t kFormatVersion = 2;
inline constexpr std::uint16_t kOldestFormatVersion = 1;

struct Type {
  VarType vt = VT_VOID;
  std::uint8_t indirection = 0;
  std::u16string userType{};
  friend bool operator==(const Type&, const Type&) = default;
};

struct Constant {
  VarType vt = VT_EMPTY;
  std::int32_t number = 0;
  std::u16string text{};
  friend bool operator==(const Constant&, const Constant&) = default;
};

struct Param {
  std::u16string name;  // may be empty
  Type type;
  std::uint16_t flags = 0;
  std::optional<Constant> defaultValue;
  friend bool operator==(const Param&, const Param&) = default;
};

struct Member {
  std::u16string name;
  DispId id = DISPID_UNKNOWN;
  InvokeKind kind = InvokeKind::Method;
  std::uint16_t flags = 0;
  Type result;
  std::vector<Param> params;
  std::u16string category;
  std::u16string helpString;
  // oVft: the byte offset of the member's slot in the interface's table (see slotOffset);
  // -1 for a member that only Invoke reaches.
  std::int32_t vtableOffset = -1;
  friend bool operator==(const Member&, const Member&) = default;
};

enum class TypeKind : std::uint8_t {
  DispInterface = 1,
  DualInterface = 2,
  CoClass = 3,
  Alias = 4,
  // Reached through its table only, such as IUnknown and IDispatch themselves.
  Interface = 5,
};

struct ImplementedInterface {
  std::u16string name;
  std::uint16_t flags = 0;  // IMPLTYPEFLAG_*
  friend bool operator==(const ImplementedInterface&, const ImplementedInterface&) = default;
};

struct TypeInfo {
  TypeKind kind = TypeKind::DispInterface;
  std::u16string name;
  Guid guid;
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
  std::uint16_t flags = 0;  // TYPEFLAG_*
  std::u16string helpString;
  Type aliasOf;  // aliases only
  // A class's interfaces; for an interface, the one it extends.
  std::vector<ImplementedInterface> interfaces;
  std::vector<Member> members;  // interfaces only
  friend bool operator==(const TypeInfo&, const TypeInfo&) = default;
};

struct ImportedLibrary {
  std::u16string name;
  std::u16string file;
  Guid guid;
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
  friend bool operator==(const ImportedLibrary&, const ImportedLibrary&) = default;
};

struct QV_EXPORT Library {
  std::u16string name;
  Guid guid;
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
  std::uint32_t lcid = 0;
  std::uint16_t flags = 0;  // LIBFLAG_*
  std::u16string helpString;
  std::u16string helpFile;
  std::vector<ImportedLibrary> imports;
  std::vector<TypeInfo> types;  // in library order
  friend bool operator==(const Library&, const Library&) = default;

  const TypeInfo* findType(std::u16string_view typeName) const;
};

Type typeFromDesc(const TypeDesc& desc);

// A member as the type library shows it. In a dual interface every member returns HRESULT
// and a value result becomes a last parameter marked out and retval; in a dispatch interface
// the result stays the member's own.
QV_EXPORT Member memberFromDesc(const MemberDesc& desc, TypeKind owner);

// The published rows of a member table. In a dual interface each keeps the slot of its row
// (see dual.h), internal rows in between included.
template <class Object>
std::vector<Member> membersFromTable(std::span<const DispatchMember<Object>> table,
                                     TypeKind owner) {
  std::vector<Member> members;
  members.reserve(table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i].desc.scope != MemberScope::Published) {
      continue;
    }
    members.push_back(memberFromDesc(table[i].desc, owner));
    if (owner == TypeKind::DualInterface) {
      members.back().vtableOffset = slotOffset(kDispatchSlots + i);
    }
  }
  return members;
}

inline std::vector<Member> membersFromDescs(std::span<const MemberDesc> descs, TypeKind owner) {
  std::vector<Member> members;
  members.reserve(descs.size());
  for (const auto& desc : descs) {
    members.push_back(memberFromDesc(desc, owner));
  }
  return members;
}

QV_EXPORT std::vector<std::uint8_t> serialize(const Library& library);
// Never trusts the input: every length and count is checked against what is left.
QV_EXPORT Result<Library> read(std::span<const std::uint8_t> bytes);

QV_EXPORT Result<Library> readFile(const std::string& path);
// Atomic: a reader sees the old file or the new one, never a part.
QV_EXPORT Status writeFile(const Library& library, const std::string& path);

// IDL-like text: every type with its GUID, version and flags, every member with its dispid
// in hex, kind, flags and category, every parameter with its attributes and default.
QV_EXPORT std::string format(const Library& library);

}  // namespace qv::com::typelib
