// The type library as text, for people: what `quorvane typelib` prints.
#include <cstdio>
#include <string>

#include "platform/base/utf.h"
#include "platform/com/type_library.h"

namespace qv::com::typelib {

namespace {

std::string utf8(const std::u16string& s) {
  return base::toUtf8(s);
}

// width is the least number of digits, filled with zeros: hex(5) gives 0x5 and hex(5, 8) gives
// 0x00000005. A 32-bit value needs at most 8 digits, which with the prefix and the terminator fits
// the buffer.
std::string hex(std::uint32_t value, int width = 0) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*x", width, static_cast<unsigned>(value));
  return text;
}

// Escaping works on the UTF-8 bytes. That cannot split a character, because the bytes of a
// multi-byte sequence are all 0x80 or above and never equal a quote, a backslash or a newline.
std::string quoted(const std::u16string& s) {
  std::string out = "\"";
  for (char c : utf8(s)) {
    if (c == '"' || c == '\\') {
      out += '\\';
    }
    if (c == '\n') {
      out += "\\n";
      // The escape has replaced the newline, so the raw character must not be added as well.
      continue;
    }
    out += c;
  }
  return out + "\"";
}

// One bit and the word printed for it. The order of a table is the order of the words in the
// output.
struct FlagName {
  std::uint16_t bit;
  const char* name;
};

// Prints the whole value first, then the known names, then whatever bits no name covers, so no set
// bit is lost. Library flags of 0x14 give "flags(0x14) hidden unknown(0x10)", and 0 gives just
// "flags(0x0)".
std::string flagsText(std::uint16_t flags, std::span<const FlagName> names) {
  std::string out = "flags(" + hex(flags) + ")";
  std::uint16_t unnamed = flags;
  for (const FlagName& f : names) {
    if (flags & f.bit) {
      out += ' ';
      out += f.name;
      // The operands are promoted to int, so the result is cast back to 16 bits.
      unnamed = static_cast<std::uint16_t>(unnamed & ~f.bit);
    }
  }
  if (unnamed != 0) {
    out += " unknown(" + hex(unnamed) + ")";
  }
  return out;
}

// Each sort of flags needs a table of its own, because the same word sits on different bits:
// hidden is 0x4 for a library, 0x10 for a type and 0x40 for a member. Passing the wrong table
// would print wrong names without any error.
constexpr FlagName kLibraryFlags[] = {{LIBFLAG_FRESTRICTED, "restricted"},
                                      {LIBFLAG_FCONTROL, "control"},
                                      {LIBFLAG_FHIDDEN, "hidden"},
                                      {LIBFLAG_FHASDISKIMAGE, "hasdiskimage"}};

constexpr FlagName kTypeFlags[] = {{TYPEFLAG_FAPPOBJECT, "appobject"},
                                   {TYPEFLAG_FCANCREATE, "cancreate"},
                                   {TYPEFLAG_FLICENSED, "licensed"},
                                   {TYPEFLAG_FPREDECLID, "predeclid"},
                                   {TYPEFLAG_FHIDDEN, "hidden"},
                                   {TYPEFLAG_FCONTROL, "control"},
                                   {TYPEFLAG_FDUAL, "dual"},
                                   {TYPEFLAG_FNONEXTENSIBLE, "nonextensible"},
                                   {TYPEFLAG_FOLEAUTOMATION, "oleautomation"},
                                   {TYPEFLAG_FRESTRICTED, "restricted"},
                                   {TYPEFLAG_FAGGREGATABLE, "aggregatable"},
                                   {TYPEFLAG_FREPLACEABLE, "replaceable"},
                                   {TYPEFLAG_FDISPATCHABLE, "dispatchable"},
                                   {TYPEFLAG_FREVERSEBIND, "reversebind"},
                                   {TYPEFLAG_FPROXY, "proxy"}};

constexpr FlagName kFuncFlags[] = {{FUNCFLAG_FRESTRICTED, "restricted"},
                                   {FUNCFLAG_FSOURCE, "source"},
                                   {FUNCFLAG_FBINDABLE, "bindable"},
                                   {FUNCFLAG_FREQUESTEDIT, "requestedit"},
                                   {FUNCFLAG_FDISPLAYBIND, "displaybind"},
                                   {FUNCFLAG_FDEFAULTBIND, "defaultbind"},
                                   {FUNCFLAG_FHIDDEN, "hidden"},
                                   {FUNCFLAG_FUSESGETLASTERROR, "usesgetlasterror"},
                                   {FUNCFLAG_FDEFAULTCOLLELEM, "defaultcollelem"},
                                   {FUNCFLAG_FUIDEFAULT, "uidefault"},
                                   {FUNCFLAG_FNONBROWSABLE, "nonbrowsable"},
                                   {FUNCFLAG_FREPLACEABLE, "replaceable"},
                                   {FUNCFLAG_FIMMEDIATEBIND, "immediatebind"}};

constexpr FlagName kImplFlags[] = {{IMPLTYPEFLAG_FDEFAULT, "default"},
                                   {IMPLTYPEFLAG_FSOURCE, "source"},
                                   {IMPLTYPEFLAG_FRESTRICTED, "restricted"},
                                   {IMPLTYPEFLAG_FDEFAULTVTABLE, "defaultvtable"}};

// The base name comes from vt, and one star is added for each level of indirection, so VT_I4 with
// indirection 2 is "long**".
std::string typeText(const Type& t) {
  std::string base;
  switch (t.vt) {
    case VT_EMPTY:
      base = "EMPTY";
      break;
    case VT_I2:
      base = "short";
      break;
    case VT_I4:
      base = "long";
      break;
    case VT_BSTR:
      base = "BSTR";
      break;
    case VT_DISPATCH:
      // The star is part of the base name, as the value is itself a pointer; an indirection of 1
      // therefore prints "IDispatch**".
      base = "IDispatch*";
      break;
    case VT_ERROR:
      base = "SCODE";
      break;
    case VT_BOOL:
      base = "VARIANT_BOOL";
      break;
    case VT_VARIANT:
      base = "VARIANT";
      break;
    case VT_UNKNOWN:
      base = "IUnknown*";
      break;
    case VT_UI2:
      base = "unsigned short";
      break;
    case VT_UI4:
      base = "unsigned long";
      break;
    case VT_UINT:
      base = "unsigned int";
      break;
    case VT_LPWSTR:
      base = "LPWSTR";
      break;
    case VT_VOID:
      base = "void";
      break;
    case VT_HRESULT:
      base = "HRESULT";
      break;
    case VT_USERDEFINED:
      // A user-defined type without a name still prints something, so the declaration keeps its
      // shape.
      base = t.userType.empty() ? "?" : utf8(t.userType);
      break;
    default:
      // The reader does not restrict vt, so any number can arrive here; 5, for example, prints as
      // "vt(5)".
      base = "vt(" + std::to_string(t.vt) + ")";
      break;
  }
  return base + std::string(t.indirection, '*');
}

// vt decides which field counts: text for a BSTR, number for a boolean and for the default case,
// and neither for Empty and the object types.
std::string constantText(const Constant& c) {
  switch (c.vt) {
    case VT_DISPATCH:
    case VT_UNKNOWN:
      return "Nothing";
    case VT_BSTR:
      return quoted(c.text);
    case VT_BOOL:
      // Any number but zero is True, which covers the -1 that VARIANT_BOOL uses.
      return c.number ? "True" : "False";
    case VT_EMPTY:
      return "Empty";
    default:
      return std::to_string(c.number);
  }
}

// The attributes are collected first so that commas fall only between them. An optional input long
// named Count with default 5 gives "[in, optional, defaultvalue(5)] long Count"; a parameter
// without flags gets empty brackets.
std::string paramText(const Param& p) {
  std::vector<std::string> attributes;
  if (p.flags & PARAMFLAG_FIN) {
    attributes.emplace_back("in");
  }
  if (p.flags & PARAMFLAG_FOUT) {
    attributes.emplace_back("out");
  }
  if (p.flags & PARAMFLAG_FLCID) {
    attributes.emplace_back("lcid");
  }
  if (p.flags & PARAMFLAG_FRETVAL) {
    attributes.emplace_back("retval");
  }
  if (p.flags & PARAMFLAG_FOPT) {
    attributes.emplace_back("optional");
  }
  // Both the flag and the value are needed. memberFromDesc sets them together, but a file can hold
  // one without the other, and the value must exist before it is dereferenced.
  if ((p.flags & PARAMFLAG_FHASDEFAULT) && p.defaultValue) {
    attributes.push_back("defaultvalue(" + constantText(*p.defaultValue) + ")");
  }
  std::string out = "[";
  for (std::size_t i = 0; i < attributes.size(); ++i) {
    if (i) {
      out += ", ";
    }
    out += attributes[i];
  }
  out += "] " + typeText(p.type);
  // The result parameter that memberFromDesc adds for a dual interface has no name, so a BSTR
  // result ends as "[out, retval] BSTR*".
  if (!p.name.empty()) {
    out += " " + utf8(p.name);
  }
  return out;
}

const char* kindText(InvokeKind kind) {
  switch (kind) {
    case InvokeKind::Method:
      return "method";
    case InvokeKind::PropertyGet:
      return "propget";
    case InvokeKind::PropertyPut:
      return "propput";
    case InvokeKind::PropertyPutRef:
      return "propputref";
  }
  // Reached only by a value outside the enumeration. The reader refuses those, but a library built
  // in memory may hold one.
  return "?";
}

std::string memberText(const Member& m) {
  // The id is shown as unsigned with all 8 digits, so a negative dispid appears in two's
  // complement: -1 is 0xffffffff.
  std::string out = "    [id(" + hex(static_cast<std::uint32_t>(m.id), 8) + "), " +
                    kindText(m.kind) + ", " + flagsText(m.flags, kFuncFlags);
  if (!m.category.empty()) {
    out += ", category(" + quoted(m.category) + ")";
  }
  if (!m.helpString.empty()) {
    out += ", helpstring(" + quoted(m.helpString) + ")";
  }
  out += "]\n    " + typeText(m.result) + " " + utf8(m.name) + "(";
  for (std::size_t i = 0; i < m.params.size(); ++i) {
    if (i) {
      out += ", ";
    }
    out += paramText(m.params[i]);
  }
  out += ");";
  // Offset 0 is a real slot, so the test must include it; -1 means there is none to show.
  if (m.vtableOffset >= 0) {
    // The slot is found with the pointer size of the running build: offset 56 is slot 7 where a
    // pointer takes 8 bytes.
    out += "  // vtable offset " + std::to_string(m.vtableOffset) + ", slot " +
           std::to_string(m.vtableOffset / static_cast<std::int32_t>(sizeof(void*)));
  }
  return out + "\n";
}

// format calls this for the three interface kinds only; it writes the words for classes and
// aliases itself.
const char* typeKindText(TypeKind kind) {
  switch (kind) {
    case TypeKind::DispInterface:
      return "dispinterface";
    case TypeKind::DualInterface:
      return "dual interface";
    case TypeKind::CoClass:
      return "coclass";
    case TypeKind::Alias:
      return "typedef";
    case TypeKind::Interface:
      return "interface";
  }
  return "?";
}

}  // namespace

// Builds the text in one pass: library attributes, imports, then the types in library order. Names
// outside quotes are written as they stand, without escaping.
std::string format(const Library& library) {
  std::string out = "[\n  uuid(" + library.guid.toString() + "),\n  version(" +
                    std::to_string(library.major) + "." + std::to_string(library.minor) +
                    "),\n  lcid(" + hex(library.lcid) + "),\n  " +
                    flagsText(library.flags, kLibraryFlags);
  // Each optional attribute brings its own leading comma, so leaving it out leaves no stray one.
  if (!library.helpString.empty()) {
    out += ",\n  helpstring(" + quoted(library.helpString) + ")";
  }
  if (!library.helpFile.empty()) {
    out += ",\n  helpfile(" + quoted(library.helpFile) + ")";
  }
  out += "\n]\nlibrary " + utf8(library.name) + "\n{\n";
  for (const ImportedLibrary& lib : library.imports) {
    out += "  importlib(" + quoted(lib.file) + ");  // " + utf8(lib.name) + " " +
           lib.guid.toString() + " " + std::to_string(lib.major) + "." + std::to_string(lib.minor) +
           "\n";
  }
  for (const TypeInfo& t : library.types) {
    out += "\n  [uuid(" + t.guid.toString() + "), version(" + std::to_string(t.major) + "." +
           std::to_string(t.minor) + "), " + flagsText(t.flags, kTypeFlags);
    if (!t.helpString.empty()) {
      out += ", helpstring(" + quoted(t.helpString) + ")";
    }
    out += "]\n  ";
    // The kind decides which parts of a type are shown: the target for an alias, the interfaces
    // for a class, the base and members for an interface.
    switch (t.kind) {
      case TypeKind::Alias:
        out += "typedef " + typeText(t.aliasOf) + " " + utf8(t.name) + ";\n";
        break;
      case TypeKind::CoClass:
        out += "coclass " + utf8(t.name) + " {\n";
        for (const ImplementedInterface& i : t.interfaces) {
          out += "    [" + flagsText(i.flags, kImplFlags) + "] interface " + utf8(i.name) + ";\n";
        }
        out += "  };\n";
        break;
      case TypeKind::DualInterface:
      case TypeKind::DispInterface:
      case TypeKind::Interface: {
        // A dual interface of a version 1 file names no base; it extends IDispatch.
        std::u16string base = t.interfaces.empty() ? std::u16string() : t.interfaces[0].name;
        if (base.empty() && t.kind == TypeKind::DualInterface) {
          base = u"IDispatch";
        }
        // A base named in the library wins over the IDispatch filled in above. A dispatch or plain
        // interface without one prints no colon. The first operand is made a std::string because
        // two plain character pointers cannot be added.
        out += std::string(typeKindText(t.kind)) + " " + utf8(t.name) +
               (base.empty() ? "" : " : " + utf8(base)) + " {\n";
        for (const Member& m : t.members) {
          out += memberText(m);
        }
        out += "  };\n";
        break;
      }
    }
  }
  return out + "};\n";
}

}  // namespace qv::com::typelib
