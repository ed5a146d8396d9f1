// The description of members as a component declares them once, in constant tables: ids,
// invoke kinds, parameters with their types and attributes, flags and categories. The same
// table drives IDispatch::Invoke and is turned into the type-library model, so the two can
// never disagree.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/com/variant.h"

namespace qv::com {

using DispId = std::int32_t;
inline constexpr DispId DISPID_UNKNOWN = -1;
inline constexpr DispId DISPID_VALUE = 0;
inline constexpr DispId DISPID_PROPERTYPUT = -3;

// The flags of an Invoke call; a caller may set both METHOD and PROPERTYGET.
inline constexpr std::uint16_t DISPATCH_METHOD = 1;
inline constexpr std::uint16_t DISPATCH_PROPERTYGET = 2;
inline constexpr std::uint16_t DISPATCH_PROPERTYPUT = 4;
inline constexpr std::uint16_t DISPATCH_PROPERTYPUTREF = 8;

enum class InvokeKind : std::uint8_t {
  Method = 1,
  PropertyGet = 2,
  PropertyPut = 4,
  PropertyPutRef = 8,
};

// Member flags.
inline constexpr std::uint16_t FUNCFLAG_FRESTRICTED = 0x1;
inline constexpr std::uint16_t FUNCFLAG_FSOURCE = 0x2;
inline constexpr std::uint16_t FUNCFLAG_FBINDABLE = 0x4;
inline constexpr std::uint16_t FUNCFLAG_FREQUESTEDIT = 0x8;
inline constexpr std::uint16_t FUNCFLAG_FDISPLAYBIND = 0x10;
inline constexpr std::uint16_t FUNCFLAG_FDEFAULTBIND = 0x20;
inline constexpr std::uint16_t FUNCFLAG_FHIDDEN = 0x40;
inline constexpr std::uint16_t FUNCFLAG_FUSESGETLASTERROR = 0x80;
inline constexpr std::uint16_t FUNCFLAG_FDEFAULTCOLLELEM = 0x100;
inline constexpr std::uint16_t FUNCFLAG_FUIDEFAULT = 0x200;
inline constexpr std::uint16_t FUNCFLAG_FNONBROWSABLE = 0x400;
inline constexpr std::uint16_t FUNCFLAG_FREPLACEABLE = 0x800;
inline constexpr std::uint16_t FUNCFLAG_FIMMEDIATEBIND = 0x1000;

// Parameter flags.
inline constexpr std::uint16_t PARAMFLAG_NONE = 0;
inline constexpr std::uint16_t PARAMFLAG_FIN = 0x1;
inline constexpr std::uint16_t PARAMFLAG_FOUT = 0x2;
inline constexpr std::uint16_t PARAMFLAG_FLCID = 0x4;
inline constexpr std::uint16_t PARAMFLAG_FRETVAL = 0x8;
inline constexpr std::uint16_t PARAMFLAG_FOPT = 0x10;
inline constexpr std::uint16_t PARAMFLAG_FHASDEFAULT = 0x20;

// Type flags.
inline constexpr std::uint16_t TYPEFLAG_FAPPOBJECT = 0x1;
inline constexpr std::uint16_t TYPEFLAG_FCANCREATE = 0x2;
inline constexpr std::uint16_t TYPEFLAG_FLICENSED = 0x4;
inline constexpr std::uint16_t TYPEFLAG_FPREDECLID = 0x8;
inline constexpr std::uint16_t TYPEFLAG_FHIDDEN = 0x10;
inline constexpr std::uint16_t TYPEFLAG_FCONTROL = 0x20;
inline constexpr std::uint16_t TYPEFLAG_FDUAL = 0x40;
inline constexpr std::uint16_t TYPEFLAG_FNONEXTENSIBLE = 0x80;
inline constexpr std::uint16_t TYPEFLAG_FOLEAUTOMATION = 0x100;
inline constexpr std::uint16_t TYPEFLAG_FRESTRICTED = 0x200;
inline constexpr std::uint16_t TYPEFLAG_FAGGREGATABLE = 0x400;
inline constexpr std::uint16_t TYPEFLAG_FREPLACEABLE = 0x800;
inline constexpr std::uint16_t TYPEFLAG_FDISPATCHABLE = 0x1000;
inline constexpr std::uint16_t TYPEFLAG_FREVERSEBIND = 0x2000;
inline constexpr std::uint16_t TYPEFLAG_FPROXY = 0x4000;

// Flags of an interface that a class implements.
inline constexpr std::uint16_t IMPLTYPEFLAG_FDEFAULT = 0x1;
inline constexpr std::uint16_t IMPLTYPEFLAG_FSOURCE = 0x2;
inline constexpr std::uint16_t IMPLTYPEFLAG_FRESTRICTED = 0x4;
inline constexpr std::uint16_t IMPLTYPEFLAG_FDEFAULTVTABLE = 0x8;

// Library flags.
inline constexpr std::uint16_t LIBFLAG_FRESTRICTED = 0x1;
inline constexpr std::uint16_t LIBFLAG_FCONTROL = 0x2;
inline constexpr std::uint16_t LIBFLAG_FHIDDEN = 0x4;
inline constexpr std::uint16_t LIBFLAG_FHASDISKIMAGE = 0x8;

// A type as a type library writes it: a base type and levels of pointer. An interface
// pointer is VT_USERDEFINED with one level, a reference to one two levels; VT_DISPATCH and
// VT_UNKNOWN are pointers already.
struct TypeDesc {
  VarType vt = VT_VOID;
  std::uint8_t indirection = 0;
  std::u16string_view userType{};
};

inline constexpr TypeDesc kVoidType{VT_VOID};
inline constexpr TypeDesc kBstrType{VT_BSTR};
inline constexpr TypeDesc kI2Type{VT_I2};
inline constexpr TypeDesc kI4Type{VT_I4};
inline constexpr TypeDesc kBoolType{VT_BOOL};
inline constexpr TypeDesc kVariantType{VT_VARIANT};
inline constexpr TypeDesc kDispatchType{VT_DISPATCH};

constexpr TypeDesc interfaceType(std::u16string_view name, std::uint8_t indirection = 1) {
  return TypeDesc{VT_USERDEFINED, indirection, name};
}

// The way a dispatch caller passes a value of this type: an object, a reference to an object
// pointer, or a plain value.
constexpr bool isObjectType(const TypeDesc& type) {
  return (type.vt == VT_DISPATCH && type.indirection == 0) ||
         (type.vt == VT_UNKNOWN && type.indirection == 0) ||
         (type.vt == VT_USERDEFINED && type.indirection == 1);
}
constexpr bool isObjectReferenceType(const TypeDesc& type) {
  return (type.vt == VT_DISPATCH && type.indirection == 1) ||
         (type.vt == VT_USERDEFINED && type.indirection == 2);
}

// A parameter's default value. VT_DISPATCH or VT_UNKNOWN here means "no object".
struct ConstantDesc {
  VarType vt = VT_EMPTY;
  std::int32_t number = 0;
  std::u16string_view text{};
};

inline constexpr ConstantDesc kNoObject{VT_DISPATCH};

// Whether the type library shows a parameter's name. A property's setter parameter is often
// left unnamed in the library while the code calls it by a name of its own.
enum class ParamName : std::uint8_t { Listed, Unlisted };

struct ParamDesc {
  std::u16string_view name;
  TypeDesc type;
  std::uint16_t flags = PARAMFLAG_FIN;
  ConstantDesc defaultValue{};  // meaningful with PARAMFLAG_FHASDEFAULT
  ParamName listing = ParamName::Listed;
};

// Who reaches a member. An internal member holds its slot in a dual interface's table, so
// the members after it keep theirs, but neither Invoke nor the type library shows it.
enum class MemberScope : std::uint8_t { Published, Internal };

// One member: the parameters a caller passes (a value result is not among them; the type
// library adds it as the out/retval parameter of a dual interface), the result type, flags
// and the property category shown by a design-time browser.
struct MemberDesc {
  DispId id = DISPID_UNKNOWN;
  std::u16string_view name;
  InvokeKind kind = InvokeKind::Method;
  std::span<const ParamDesc> params{};
  TypeDesc result = kVoidType;
  std::uint16_t flags = 0;
  std::u16string_view category{};
  MemberScope scope = MemberScope::Published;
};

}  // namespace qv::com
