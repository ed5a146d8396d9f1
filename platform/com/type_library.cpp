#include "platform/com/type_library.h"

#include <cstdio>

#include "platform/base/byte_reader.h"
#include "platform/base/byte_writer.h"
#include "platform/base/utf.h"
#include "platform/com/files_p.h"

namespace qv::com::typelib {

const TypeInfo* Library::findType(std::u16string_view typeName) const {
  for (const TypeInfo& type : types) {
    if (type.name == typeName)
      return &type;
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
    if (p.listing == ParamName::Listed)
      param.name = p.name;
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

namespace {

class Writer : public base::ByteWriter {
 public:
  void string(const std::u16string& s) {
    u32(static_cast<std::uint32_t>(s.size()));
    for (char16_t c : s)
      u16(c);
  }
  void guid(const Guid& g) {
    for (std::uint8_t b : g.toBytes())
      u8(b);
  }
  void type(const Type& t) {
    u16(t.vt);
    u8(t.indirection);
    string(t.userType);
  }
  // Reserves the length, runs body, then fills the length in.
  template <class Body>
  void record(Body&& body) {
    const std::size_t at = size();
    u32(0);
    body();
    patch32(at, static_cast<std::uint32_t>(size() - at - 4));
  }
};

void writeParam(Writer& w, const Param& p) {
  w.string(p.name);
  w.type(p.type);
  w.u16(p.flags);
  w.u8(p.defaultValue ? 1 : 0);
  if (p.defaultValue) {
    w.u16(p.defaultValue->vt);
    w.u32(static_cast<std::uint32_t>(p.defaultValue->number));
    w.string(p.defaultValue->text);
  }
}

void writeMember(Writer& w, const Member& m) {
  w.string(m.name);
  w.u32(static_cast<std::uint32_t>(m.id));
  w.u8(static_cast<std::uint8_t>(m.kind));
  w.u16(m.flags);
  w.type(m.result);
  w.string(m.category);
  w.string(m.helpString);
  w.u32(static_cast<std::uint32_t>(m.vtableOffset));
  w.u32(static_cast<std::uint32_t>(m.params.size()));
  for (const Param& p : m.params)
    w.record([&] { writeParam(w, p); });
}

void writeType(Writer& w, const TypeInfo& t) {
  w.u8(static_cast<std::uint8_t>(t.kind));
  w.string(t.name);
  w.guid(t.guid);
  w.u16(t.major);
  w.u16(t.minor);
  w.u16(t.flags);
  w.string(t.helpString);
  w.type(t.aliasOf);
  w.u32(static_cast<std::uint32_t>(t.interfaces.size()));
  for (const ImplementedInterface& i : t.interfaces) {
    w.string(i.name);
    w.u16(i.flags);
  }
  w.u32(static_cast<std::uint32_t>(t.members.size()));
  for (const Member& m : t.members)
    w.record([&] { writeMember(w, m); });
}

// Reads within one record; the first failure sticks and every later read yields zeroes.
// The library's reader: the base reader's checked integers, and the units this format builds
// of them. Failures read "com: type library: <what> at byte <n>".
class Reader : public base::ByteReader {
 public:
  Reader(std::span<const std::uint8_t> bytes, std::size_t base) : ByteReader(bytes, base) {}
  explicit Reader(base::ByteReader part) : ByteReader(std::move(part)) {}

  std::string message() const { return "com: type library: " + error(); }

  // A u32 count of UTF-16 units, then the units.
  std::u16string string(const char* what) {
    const std::uint32_t count = u32(what);
    return failed() ? std::u16string() : units(count, std::string("string of ") + what);
  }
  Guid guid(const char* what) {
    const auto bytes = this->bytes(16, what);
    return bytes.empty() ? Guid{} : Guid::fromBytes(bytes.data());
  }
  Type type(const char* what) {
    Type t;
    t.vt = u16(what);
    t.indirection = u8(what);
    t.userType = string(what);
    if (!failed() && t.indirection > 8)
      fail(std::string("implausible indirection in ") + what);
    return t;
  }
  // A count of items that take at least minSize bytes each; larger than the data can hold
  // means the data lies, and nothing is allocated for it.
  std::uint32_t count(std::size_t minSize, const char* what) {
    const std::uint32_t n = u32(what);
    if (!failed() && n > left() / minSize)
      fail(std::string("count beyond the data, ") + what);
    return failed() ? 0 : n;
  }
  // A length-prefixed record, read by body from a reader over exactly its bytes.
  template <class Body>
  void record(const char* what, Body&& body) {
    const std::uint32_t length = u32(what);
    if (failed())
      return;
    Reader inner(part(length, std::string("record ") + what));
    if (failed())
      return;
    body(inner);
    if (!inner.failed() && inner.left() != 0)
      inner.fail(std::string("trailing bytes in ") + what);
    adopt(inner);
  }
};

// Each record starts with its u32 length; nothing smaller can be in a list.
constexpr std::size_t kMinRecord = 4;
constexpr std::size_t kMinInterfaceRef = 6;

bool validInvokeKind(std::uint8_t kind) {
  return kind == 1 || kind == 2 || kind == 4 || kind == 8;
}

Param readParam(Reader& r) {
  Param p;
  p.name = r.string("parameter name");
  p.type = r.type("parameter type");
  p.flags = r.u16("parameter flags");
  const std::uint8_t hasDefault = r.u8("parameter default marker");
  if (hasDefault > 1)
    r.fail("bad parameter default marker");
  if (hasDefault == 1) {
    Constant c;
    c.vt = r.u16("default value type");
    c.number = static_cast<std::int32_t>(r.u32("default value"));
    c.text = r.string("default value text");
    p.defaultValue = std::move(c);
  }
  return p;
}

Member readMember(Reader& r, std::uint16_t version) {
  Member m;
  m.name = r.string("member name");
  m.id = static_cast<DispId>(r.u32("member id"));
  const std::uint8_t kind = r.u8("invoke kind");
  if (!r.failed() && !validInvokeKind(kind))
    r.fail("unknown invoke kind");
  m.kind = static_cast<InvokeKind>(kind);
  m.flags = r.u16("member flags");
  m.result = r.type("member result");
  m.category = r.string("member category");
  m.helpString = r.string("member help string");
  if (version >= 2) {
    m.vtableOffset = static_cast<std::int32_t>(r.u32("member vtable offset"));
    if (!r.failed() && m.vtableOffset < -1)
      r.fail("negative vtable offset");
  }
  const std::uint32_t n = r.count(kMinRecord, "parameters");
  for (std::uint32_t i = 0; i < n && !r.failed(); ++i) {
    r.record("parameter", [&](Reader& inner) { m.params.push_back(readParam(inner)); });
  }
  return m;
}

TypeInfo readType(Reader& r, std::uint16_t version) {
  TypeInfo t;
  const std::uint8_t kind = r.u8("type kind");
  if (!r.failed() && (kind < 1 || kind > (version >= 2 ? 5 : 4)))
    r.fail("unknown type kind");
  t.kind = static_cast<TypeKind>(kind);
  t.name = r.string("type name");
  t.guid = r.guid("type GUID");
  t.major = r.u16("type version");
  t.minor = r.u16("type version");
  t.flags = r.u16("type flags");
  t.helpString = r.string("type help string");
  t.aliasOf = r.type("alias target");
  const std::uint32_t interfaces = r.count(kMinInterfaceRef, "implemented interfaces");
  for (std::uint32_t i = 0; i < interfaces && !r.failed(); ++i) {
    ImplementedInterface ref;
    ref.name = r.string("implemented interface");
    ref.flags = r.u16("implemented interface flags");
    t.interfaces.push_back(std::move(ref));
  }
  const std::uint32_t members = r.count(kMinRecord, "members");
  for (std::uint32_t i = 0; i < members && !r.failed(); ++i) {
    r.record("member", [&](Reader& inner) { t.members.push_back(readMember(inner, version)); });
  }
  return t;
}

ImportedLibrary readImport(Reader& r) {
  ImportedLibrary lib;
  lib.name = r.string("import name");
  lib.file = r.string("import file");
  lib.guid = r.guid("import GUID");
  lib.major = r.u16("import version");
  lib.minor = r.u16("import version");
  return lib;
}

}  // namespace

std::vector<std::uint8_t> serialize(const Library& library) {
  Writer w;
  for (char c : kMagic)
    w.u8(static_cast<std::uint8_t>(c));
  w.u16(kFormatVersion);
  w.u16(0);
  w.record([&] {
    w.string(library.name);
    w.guid(library.guid);
    w.u16(library.major);
    w.u16(library.minor);
    w.u32(library.lcid);
    w.u16(library.flags);
    w.string(library.helpString);
    w.string(library.helpFile);
    w.u32(static_cast<std::uint32_t>(library.imports.size()));
    for (const ImportedLibrary& lib : library.imports) {
      w.record([&] {
        w.string(lib.name);
        w.string(lib.file);
        w.guid(lib.guid);
        w.u16(lib.major);
        w.u16(lib.minor);
      });
    }
    w.u32(static_cast<std::uint32_t>(library.types.size()));
    for (const TypeInfo& t : library.types)
      w.record([&] { writeType(w, t); });
  });
  return w.take();
}

Result<Library> read(std::span<const std::uint8_t> bytes) {
  Reader r(bytes, 0);
  if (!r.need(8, "header"))
    return Error{TYPE_E_INVDATAREAD, r.message()};
  for (char c : kMagic) {
    if (r.u8("magic") != static_cast<std::uint8_t>(c)) {
      return Error{TYPE_E_UNSUPFORMAT, "com: type library: not a type library file (bad magic)"};
    }
  }
  const std::uint16_t version = r.u16("version");
  if (version < kOldestFormatVersion || version > kFormatVersion) {
    return Error{TYPE_E_UNSUPFORMAT, "com: type library: format version " +
                                         std::to_string(version) + " is not supported (expected " +
                                         std::to_string(kOldestFormatVersion) + " to " +
                                         std::to_string(kFormatVersion) + ")"};
  }
  if (r.u16("reserved") != 0)
    r.fail("reserved field not zero");
  Library library;
  r.record("library", [&](Reader& in) {
    library.name = in.string("library name");
    library.guid = in.guid("library GUID");
    library.major = in.u16("library version");
    library.minor = in.u16("library version");
    library.lcid = in.u32("library locale");
    library.flags = in.u16("library flags");
    library.helpString = in.string("library help string");
    library.helpFile = in.string("library help file");
    const std::uint32_t imports = in.count(kMinRecord, "imports");
    for (std::uint32_t i = 0; i < imports && !in.failed(); ++i) {
      in.record("import", [&](Reader& inner) { library.imports.push_back(readImport(inner)); });
    }
    const std::uint32_t types = in.count(kMinRecord, "types");
    for (std::uint32_t i = 0; i < types && !in.failed(); ++i) {
      in.record("type", [&](Reader& inner) { library.types.push_back(readType(inner, version)); });
    }
  });
  if (!r.failed() && r.left() != 0)
    r.fail("trailing bytes after the library");
  if (r.failed())
    return Error{TYPE_E_INVDATAREAD, r.message()};
  return library;
}

Result<Library> readFile(const std::string& path) {
  Result<std::string> content = files::readWhole(path);
  if (!content)
    return content.error();
  const auto* data = reinterpret_cast<const std::uint8_t*>(content->data());
  Result<Library> library = read(std::span<const std::uint8_t>(data, content->size()));
  if (!library)
    return Error{library.error().code, library.error().message + " in " + path};
  return library;
}

Status writeFile(const Library& library, const std::string& path) {
  const std::vector<std::uint8_t> bytes = serialize(library);
  return files::writeAtomically(
      path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

namespace {

std::string utf8(const std::u16string& s) {
  return base::toUtf8(s);
}

std::string hex(std::uint32_t value, int width = 0) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*x", width, static_cast<unsigned>(value));
  return text;
}

std::string quoted(const std::u16string& s) {
  std::string out = "\"";
  for (char c : utf8(s)) {
    if (c == '"' || c == '\\')
      out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

struct FlagName {
  std::uint16_t bit;
  const char* name;
};

std::string flagsText(std::uint16_t flags, std::span<const FlagName> names) {
  std::string out = "flags(" + hex(flags) + ")";
  std::uint16_t unnamed = flags;
  for (const FlagName& f : names) {
    if (flags & f.bit) {
      out += ' ';
      out += f.name;
      unnamed = static_cast<std::uint16_t>(unnamed & ~f.bit);
    }
  }
  if (unnamed != 0)
    out += " unknown(" + hex(unnamed) + ")";
  return out;
}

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
      base = t.userType.empty() ? "?" : utf8(t.userType);
      break;
    default:
      base = "vt(" + std::to_string(t.vt) + ")";
      break;
  }
  return base + std::string(t.indirection, '*');
}

std::string constantText(const Constant& c) {
  switch (c.vt) {
    case VT_DISPATCH:
    case VT_UNKNOWN:
      return "Nothing";
    case VT_BSTR:
      return quoted(c.text);
    case VT_BOOL:
      return c.number ? "True" : "False";
    case VT_EMPTY:
      return "Empty";
    default:
      return std::to_string(c.number);
  }
}

std::string paramText(const Param& p) {
  std::vector<std::string> attributes;
  if (p.flags & PARAMFLAG_FIN)
    attributes.emplace_back("in");
  if (p.flags & PARAMFLAG_FOUT)
    attributes.emplace_back("out");
  if (p.flags & PARAMFLAG_FLCID)
    attributes.emplace_back("lcid");
  if (p.flags & PARAMFLAG_FRETVAL)
    attributes.emplace_back("retval");
  if (p.flags & PARAMFLAG_FOPT)
    attributes.emplace_back("optional");
  if ((p.flags & PARAMFLAG_FHASDEFAULT) && p.defaultValue) {
    attributes.push_back("defaultvalue(" + constantText(*p.defaultValue) + ")");
  }
  std::string out = "[";
  for (std::size_t i = 0; i < attributes.size(); ++i) {
    if (i)
      out += ", ";
    out += attributes[i];
  }
  out += "] " + typeText(p.type);
  if (!p.name.empty())
    out += " " + utf8(p.name);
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
  return "?";
}

std::string memberText(const Member& m) {
  std::string out = "    [id(" + hex(static_cast<std::uint32_t>(m.id), 8) + "), " +
                    kindText(m.kind) + ", " + flagsText(m.flags, kFuncFlags);
  if (!m.category.empty())
    out += ", category(" + quoted(m.category) + ")";
  if (!m.helpString.empty())
    out += ", helpstring(" + quoted(m.helpString) + ")";
  out += "]\n    " + typeText(m.result) + " " + utf8(m.name) + "(";
  for (std::size_t i = 0; i < m.params.size(); ++i) {
    if (i)
      out += ", ";
    out += paramText(m.params[i]);
  }
  out += ");";
  if (m.vtableOffset >= 0) {
    out += "  // vtable offset " + std::to_string(m.vtableOffset) + ", slot " +
           std::to_string(m.vtableOffset / static_cast<std::int32_t>(sizeof(void*)));
  }
  return out + "\n";
}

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

std::string format(const Library& library) {
  std::string out = "[\n  uuid(" + library.guid.toString() + "),\n  version(" +
                    std::to_string(library.major) + "." + std::to_string(library.minor) +
                    "),\n  lcid(" + hex(library.lcid) + "),\n  " +
                    flagsText(library.flags, kLibraryFlags);
  if (!library.helpString.empty())
    out += ",\n  helpstring(" + quoted(library.helpString) + ")";
  if (!library.helpFile.empty())
    out += ",\n  helpfile(" + quoted(library.helpFile) + ")";
  out += "\n]\nlibrary " + utf8(library.name) + "\n{\n";
  for (const ImportedLibrary& lib : library.imports) {
    out += "  importlib(" + quoted(lib.file) + ");  // " + utf8(lib.name) + " " +
           lib.guid.toString() + " " + std::to_string(lib.major) + "." + std::to_string(lib.minor) +
           "\n";
  }
  for (const TypeInfo& t : library.types) {
    out += "\n  [uuid(" + t.guid.toString() + "), version(" + std::to_string(t.major) + "." +
           std::to_string(t.minor) + "), " + flagsText(t.flags, kTypeFlags);
    if (!t.helpString.empty())
      out += ", helpstring(" + quoted(t.helpString) + ")";
    out += "]\n  ";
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
        if (base.empty() && t.kind == TypeKind::DualInterface)
          base = u"IDispatch";
        out += std::string(typeKindText(t.kind)) + " " + utf8(t.name) +
               (base.empty() ? "" : " : " + utf8(base)) + " {\n";
        for (const Member& m : t.members)
          out += memberText(m);
        out += "  };\n";
        break;
      }
    }
  }
  return out + "};\n";
}

}  // namespace qv::com::typelib
