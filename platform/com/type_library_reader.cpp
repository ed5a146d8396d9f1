// The type library's binary form, read from bytes that may come from any file: every count,
// length and record is checked against the bytes there are, and a malformed library is an
// error that names what is wrong and where. Versions 1 and 2 read.
#include <cstdint>
#include <span>
#include <string>

#include "platform/base/byte_reader.h"
#include "platform/com/files_p.h"
#include "platform/com/type_library.h"

namespace qv::com::typelib {

namespace {

// The library's reader: the base reader's checked integers, and the units this format builds
// of them. Failures read "com: type library: <what> at byte <n>".
class Reader : public base::ByteReader {
 public:
  // A base of 0 belongs to the reader of the whole file; readers of records are made from part,
  // through the constructor below.
  Reader(std::span<const std::uint8_t> bytes, std::size_t base) : ByteReader(bytes, base) {}
  explicit Reader(base::ByteReader part) : ByteReader(std::move(part)) {}

  std::string message() const { return "com: type library: " + error(); }

  // A u32 count of UTF-16 units, then the units.
  std::u16string string(const char* what) {
    const std::uint32_t count = u32(what);
    // The units are asked for only when the count itself was read, so a failed count never becomes
    // a length.
    return failed() ? std::u16string() : units(count, std::string("string of ") + what);
  }
  Guid guid(const char* what) {
    const auto bytes = this->bytes(16, what);
    // An empty span means the 16 bytes were not there, and fromBytes must not be given its
    // pointer.
    return bytes.empty() ? Guid{} : Guid::fromBytes(bytes.data());
  }
  Type type(const char* what) {
    Type t;
    t.vt = u16(what);
    t.indirection = u8(what);
    t.userType = string(what);
    // Up to 8 levels pass and 9 fails. The field could hold 255, and typeText prints one star for
    // each level.
    if (!failed() && t.indirection > 8) {
      fail(std::string("implausible indirection in ") + what);
    }
    return t;
  }
  // A count of items that take at least minSize bytes each; larger than the data can hold
  // means the data lies, and nothing is allocated for it.
  std::uint32_t count(std::size_t minSize, const char* what) {
    const std::uint32_t n = u32(what);
    // Dividing what is left, rather than multiplying n, keeps a huge count from overflowing the
    // test. With 10 bytes left and a minSize of 4, a count of 2 passes and 3 fails. minSize must
    // not be zero.
    if (!failed() && n > left() / minSize) {
      fail(std::string("count beyond the data, ") + what);
    }
    // Zero on failure keeps the caller's loop from running at all.
    return failed() ? 0 : n;
  }
  // A length-prefixed record, read by body from a reader over exactly its bytes.
  template <class Body>
  void record(const char* what, Body&& body) {
    const std::uint32_t length = u32(what);
    if (failed()) {
      return;
    }
    // The body gets a reader of its own that ends where the record ends, so a wrong length inside
    // one record cannot make it read into the next.
    Reader inner(part(length, std::string("record ") + what));
    if (failed()) {
      return;
    }
    body(inner);
    // A body that failed early also leaves bytes behind; those are not reported as trailing, since
    // that would hide the real cause.
    if (!inner.failed() && inner.left() != 0) {
      inner.fail(std::string("trailing bytes in ") + what);
    }
    // Callers look at failed() of the outer reader only, so the inner reader's state has to be
    // handed back here.
    adopt(inner);
  }
};

// Each record starts with its u32 length; nothing smaller can be in a list.
constexpr std::size_t kMinRecord = 4;
// An interface reference is not a record: it is the u32 count of a name that may be empty, then
// u16 flags, so 4 + 2 bytes.
constexpr std::size_t kMinInterfaceRef = 6;

// The accepted values are single bits, so a mix such as 3 is refused, and so is 0.
bool validInvokeKind(std::uint8_t kind) {
  return kind == 1 || kind == 2 || kind == 4 || kind == 8;
}

// The order and widths must match writeParam. Fields are not checked one by one; record and the
// loop in readMember look at the failure afterwards.
Param readParam(Reader& r) {
  Param p;
  p.name = r.string("parameter name");
  p.type = r.type("parameter type");
  p.flags = r.u16("parameter flags");
  const std::uint8_t hasDefault = r.u8("parameter default marker");
  // Only 0 and 1 are accepted. The marker alone decides whether a default follows; it is not
  // compared with PARAMFLAG_FHASDEFAULT.
  if (hasDefault > 1) {
    r.fail("bad parameter default marker");
  }
  if (hasDefault == 1) {
    Constant c;
    c.vt = r.u16("default value type");
    c.number = static_cast<std::int32_t>(r.u32("default value"));
    c.text = r.string("default value text");
    p.defaultValue = std::move(c);
  }
  return p;
}

// The version comes from the file header, because records carry none of their own.
Member readMember(Reader& r, std::uint16_t version) {
  Member m;
  m.name = r.string("member name");
  m.id = static_cast<DispId>(r.u32("member id"));
  const std::uint8_t kind = r.u8("invoke kind");
  if (!r.failed() && !validInvokeKind(kind)) {
    r.fail("unknown invoke kind");
  }
  // The cast runs even for a refused kind. That value never reaches a caller, since read returns
  // an error instead of the library.
  m.kind = static_cast<InvokeKind>(kind);
  m.flags = r.u16("member flags");
  m.result = r.type("member result");
  m.category = r.string("member category");
  m.helpString = r.string("member help string");
  // In a version 1 record the parameter count comes next. Reading an offset there would shift
  // every later field, so the member keeps its default of -1.
  if (version >= 2) {
    m.vtableOffset = static_cast<std::int32_t>(r.u32("member vtable offset"));
    // -1 is stored as 0xffffffff and is valid; -2 and below are refused.
    if (!r.failed() && m.vtableOffset < -1) {
      r.fail("negative vtable offset");
    }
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
  // Kind 5, Interface, is accepted from version 2 on; in a version 1 file the highest kind is 4.
  if (!r.failed() && (kind < 1 || kind > (version >= 2 ? 5 : 4))) {
    r.fail("unknown type kind");
  }
  t.kind = static_cast<TypeKind>(kind);
  t.name = r.string("type name");
  t.guid = r.guid("type GUID");
  t.major = r.u16("type version");
  t.minor = r.u16("type version");
  t.flags = r.u16("type flags");
  t.helpString = r.string("type help string");
  // Present for every kind, not just aliases, so it must be read even where it means nothing.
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

// TYPE_E_UNSUPFORMAT means the bytes are not in a format this reader knows; TYPE_E_INVDATAREAD
// means they are short or malformed.
Result<Library> read(std::span<const std::uint8_t> bytes) {
  Reader r(bytes, 0);
  // 4 bytes of magic, 2 of version and 2 reserved. Checking them together makes an empty or tiny
  // file a short header rather than bad magic.
  if (!r.need(8, "header")) {
    return Error{TYPE_E_INVDATAREAD, r.message()};
  }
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
  // There is no return here: record stops as soon as it sees the failure, and the check at the end
  // reports it.
  if (r.u16("reserved") != 0) {
    r.fail("reserved field not zero");
  }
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
  if (!r.failed() && r.left() != 0) {
    r.fail("trailing bytes after the library");
  }
  // The library may be partly filled at this point, so it is returned only when nothing failed.
  if (r.failed()) {
    return Error{TYPE_E_INVDATAREAD, r.message()};
  }
  return library;
}

Result<Library> readFile(const std::string& path) {
  Result<std::string> content = files::readWhole(path);
  if (!content) {
    return content.error();
  }
  const auto* data = reinterpret_cast<const std::uint8_t*>(content->data());
  Result<Library> library = read(std::span<const std::uint8_t>(data, content->size()));
  if (!library) {
    // The code is kept and the path is added, since read knows only byte positions.
    return Error{library.error().code, library.error().message + " in " + path};
  }
  return library;
}

}  // namespace qv::com::typelib
