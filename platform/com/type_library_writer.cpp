// The type library's binary form, written: the format of type_library.h, version 2.
#include <cstdint>
#include <vector>

#include "platform/base/byte_writer.h"
#include "platform/com/files_p.h"
#include "platform/com/type_library.h"

namespace qv::com::typelib {

namespace {

// The counterpart of the reader's units. Order and width must agree with it exactly, since fields
// carry no tags and a difference would shift all that follows in the record.
class Writer : public base::ByteWriter {
 public:
  void string(const std::u16string& s) {
    // The count is in code units, not bytes or characters: "ab" takes 4 + 4 bytes, and a surrogate
    // pair counts as two.
    u32(static_cast<std::uint32_t>(s.size()));
    for (char16_t c : s) {
      u16(c);
    }
  }
  void guid(const Guid& g) {
    for (std::uint8_t b : g.toBytes()) {
      u8(b);
    }
  }
  void type(const Type& t) {
    u16(t.vt);
    u8(t.indirection);
    string(t.userType);
  }
  // Reserves the length, runs body, then fills the length in.
  template <class Body>
  void record(Body&& body) {
    // An offset stays valid while the buffer grows. Each call keeps its own, so records can nest.
    const std::size_t at = size();
    u32(0);
    body();
    // The length leaves out its own 4 bytes: a record begun at 8 that ends at 32 has length 20.
    patch32(at, static_cast<std::uint32_t>(size() - at - 4));
  }
};

void writeParam(Writer& w, const Param& p) {
  w.string(p.name);
  w.type(p.type);
  w.u16(p.flags);
  // The marker follows the optional value, not the parameter's flags.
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
  // Written for every member, -1 as 0xffffffff, because the output is always version 2.
  w.u32(static_cast<std::uint32_t>(m.vtableOffset));
  w.u32(static_cast<std::uint32_t>(m.params.size()));
  for (const Param& p : m.params) {
    w.record([&] { writeParam(w, p); });
  }
}

void writeType(Writer& w, const TypeInfo& t) {
  w.u8(static_cast<std::uint8_t>(t.kind));
  w.string(t.name);
  w.guid(t.guid);
  w.u16(t.major);
  w.u16(t.minor);
  w.u16(t.flags);
  w.string(t.helpString);
  // Written for every kind; the reader expects it even where the type is no alias.
  w.type(t.aliasOf);
  w.u32(static_cast<std::uint32_t>(t.interfaces.size()));
  // These have no length of their own, unlike members, so they are written without record.
  for (const ImplementedInterface& i : t.interfaces) {
    w.string(i.name);
    w.u16(i.flags);
  }
  w.u32(static_cast<std::uint32_t>(t.members.size()));
  for (const Member& m : t.members) {
    w.record([&] { writeMember(w, m); });
  }
}

}  // namespace

// Values are not checked here. The caller must keep to the reader's limits, such as an indirection
// of at most 8, for the result to read back.
std::vector<std::uint8_t> serialize(const Library& library) {
  Writer w;
  for (char c : kMagic) {
    w.u8(static_cast<std::uint8_t>(c));
  }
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
    for (const TypeInfo& t : library.types) {
      w.record([&] { writeType(w, t); });
    }
  });
  return w.take();
}

Status writeFile(const Library& library, const std::string& path) {
  // The view passed below borrows these bytes, so they need a name that outlives the call.
  const std::vector<std::uint8_t> bytes = serialize(library);
  return files::writeAtomically(
      path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace qv::com::typelib
