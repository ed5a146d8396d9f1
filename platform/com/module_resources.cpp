// Reading and writing the resource section and the blocks inside it. Everything read here
// comes from a file on disk, so every count, offset and size is checked before use; the
// section is found in the file by elf_section.cpp.
#include "platform/com/module_resources.h"

#include <limits>

#include "platform/base/byte_reader.h"
#include "platform/base/byte_writer.h"

namespace qv::com::resources {

namespace {

// Gives the refusals below one error code and one prefix; parse knows no file name, so readModule
// adds the path to the message afterwards.
Error malformed(const std::string& what) {
  return Error{TYPE_E_INVDATAREAD, "resources: " + what};
}

class Writer : public base::ByteWriter {
 public:
  // Writes the bare bytes with no count. The reader must know the length some other way: the magic
  // words have a fixed one, and serialize writes a u8 count ahead of a type name.
  void text(std::string_view s) {
    for (char c : s) {
      u8(static_cast<std::uint8_t>(c));
    }
  }
  // The count is in UTF-16 units, not bytes: u"AB" is written as 2, 'A', 'B', which takes six
  // bytes.
  void string(std::u16string_view s) {
    u16(static_cast<std::uint16_t>(s.size()));
    for (char16_t c : s) {
      u16(c);
    }
  }
};

// The section's reader: the base reader's checked integers, with its strings (a u16 count of
// UTF-16 units) and magic words.
class Reader : public base::ByteReader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : ByteReader(bytes) {}

  // The integer and string reads do not report failure themselves. Callers read a run of fields
  // and then ask here, before they rely on what was read.
  bool ok() const { return !failed(); }
  std::uint8_t u8() { return ByteReader::u8("byte"); }
  std::uint16_t u16() { return ByteReader::u16("u16"); }
  std::uint32_t u32() { return ByteReader::u32("u32"); }
  std::string text(std::size_t length) { return ByteReader::text(length, "text"); }
  std::u16string string() {
    const std::uint16_t length = u16();
    return units(length, "string");
  }
  // The text is read before ok() is asked, so the answer also covers this read, and input shorter
  // than the magic word gives false.
  bool magic(std::string_view expected) { return text(expected.size()) == expected && ok(); }
};

// Accepts 0x21 to 0x7E, so spaces, control characters and DEL are refused. A byte above 0x7F is
// refused whether char is signed (it is then negative, below 0x21) or unsigned (above 0x7E).
bool printableName(std::string_view name) {
  for (char c : name) {
    if (c < 0x21 || c > 0x7E) {
      return false;
    }
  }
  return !name.empty();
}

}  // namespace

// Type 0 means the type is given by name. Numbers without a label here are shown as digits, so
// type 3 gives "#3".
std::string Resource::typeLabel() const {
  switch (typeId) {
    case 0:
      return typeName;
    case kTypeBitmap:
      return "BITMAP";
    case kTypeVersion:
      return "VERSION";
    default:
      return "#" + std::to_string(typeId);
  }
}

// Works in two passes, because an entry's offset is known only once the whole table has been
// written. With a single "TYPELIB" resource the header takes 8 bytes and the entry 2+1+7+4+2+4+4 =
// 24, so its data starts at offset 32.
std::vector<std::uint8_t> serialize(std::span<const Resource> resources) {
  Writer w;
  w.text("QVRS");
  w.u16(kFormatVersion);
  w.u16(static_cast<std::uint16_t>(resources.size()));
  std::vector<std::size_t> offsetSlots;
  for (const Resource& r : resources) {
    w.u16(r.typeId);
    // A numbered type gets name length 0 even if typeName is filled in, since parse refuses an
    // entry that has both a number and a name.
    w.u8(static_cast<std::uint8_t>(r.typeId == 0 ? r.typeName.size() : 0));
    if (r.typeId == 0) {
      w.text(r.typeName);
    }
    w.u32(r.id);
    w.u16(r.language);
    // Remembers where the placeholder lies, so the slot must be noted before the zero is written.
    offsetSlots.push_back(w.size());
    w.u32(0);
    w.u32(static_cast<std::uint32_t>(r.data.size()));
  }
  for (std::size_t i = 0; i < resources.size(); ++i) {
    // The current size is where this resource's bytes are about to start, so the patch has to come
    // before they are appended.
    w.patch32(offsetSlots[i], static_cast<std::uint32_t>(w.size()));
    w.bytes(resources[i].data);
  }
  return w.take();
}

Result<std::vector<Resource>> parse(std::span<const std::uint8_t> bytes) {
  Reader r(bytes);
  if (!r.magic("QVRS")) {
    return malformed("not a resource section");
  }
  if (const std::uint16_t version = r.u16(); version != kFormatVersion) {
    return malformed("unknown resource format version " + std::to_string(version));
  }
  const std::uint16_t count = r.u16();
  std::vector<Resource> resources;
  // The count comes from the file, so the loop also ends at the first failed read; a count of
  // 65535 over a short table does not run on.
  for (std::uint16_t i = 0; i < count && r.ok(); ++i) {
    Resource resource;
    resource.typeId = r.u16();
    const std::uint8_t nameLength = r.u8();
    resource.typeName = r.text(nameLength);
    resource.id = r.u32();
    resource.language = r.u16();
    const std::uint32_t offset = r.u32();
    const std::uint32_t size = r.u32();
    // Leaves before the half-read fields are judged, so that a short table is reported as cut
    // short and not as a bad entry.
    if (!r.ok()) {
      break;
    }
    // Exactly one of number and name must be present: type 0 with name length 0 is refused, and so
    // is type 2 with name length 3.
    const bool named = resource.typeId == 0;
    if (named != (nameLength > 0) || (named && !printableName(resource.typeName))) {
      return malformed("entry " + std::to_string(i) + " has neither a type number nor a name");
    }
    // The size is compared with the room left after the offset, because adding two u32 values
    // could wrap: 90 + 0xFFFFFFF0 gives 74. In a section of 100 bytes, offset 90 with size 20 is
    // refused, as 20 > 10; offset 100 with size 0 passes.
    if (offset > bytes.size() || size > bytes.size() - offset) {
      return malformed("entry " + std::to_string(i) + " lies outside the section");
    }
    resource.data.assign(bytes.begin() + offset, bytes.begin() + offset + size);
    resources.push_back(std::move(resource));
  }
  if (!r.ok()) {
    return malformed("the resource table is cut short");
  }
  return resources;
}

// Bytes are written as decimal numbers, sixteen to a line. The extern is needed because a const
// array at namespace scope would otherwise have internal linkage in C++.
std::string sectionSource(std::span<const std::uint8_t> section, std::string_view symbol) {
  std::string out =
      "// Made at build time from the type library and resource tables.\n"
      "// The section is kept even though no code refers to it, also by a link that drops\n"
      "// unreferenced sections: tools read it from the file.\n"
      "__attribute__((section(\"" +
      std::string(kSectionName) +
      "\"), used, retain, aligned(8))) extern const unsigned char\n    " + std::string(symbol) +
      "[] = {";
  for (std::size_t i = 0; i < section.size(); ++i) {
    out += i % 16 == 0 ? "\n    " : " ";
    out += std::to_string(section[i]) + ",";
  }
  return out + "\n};\n";
}

// The name is compared exactly, case included, and the first match wins. The pointer leads into
// the caller's resources and is valid only as long as they are; null means no match.
const Resource* find(std::span<const Resource> resources, std::string_view typeName,
                     std::uint32_t id) {
  for (const Resource& r : resources) {
    if (r.typeId == 0 && r.typeName == typeName && r.id == id) {
      return &r;
    }
  }
  return nullptr;
}

// The name is not looked at, so typeId 0 would match any named resource with this id; named types
// belong to the overload above.
const Resource* find(std::span<const Resource> resources, std::uint16_t typeId, std::uint32_t id) {
  for (const Resource& r : resources) {
    if (r.typeId == typeId && r.id == id) {
      return &r;
    }
  }
  return nullptr;
}

Result<std::vector<Resource>> readModule(const std::string& path) {
  Result<std::vector<std::uint8_t>> section = readElfSection(path, kSectionName);
  if (!section) {
    return section.error();
  }
  Result<std::vector<Resource>> parsed = parse(*section);
  if (!parsed) {
    return Error{parsed.code(), parsed.error().message + " in " + path};
  }
  return parsed;
}

// Keys are compared exactly and the first of any duplicates wins. A key that is present with empty
// text gives an empty string, while an absent key gives nullopt.
std::optional<std::u16string> VersionBlock::value(std::u16string_view key) const {
  for (const auto& [name, text] : strings) {
    if (name == key) {
      return text;
    }
  }
  return std::nullopt;
}

// The order of writes is the format: parseVersion reads the same fields in the same order. The 1
// is the version block's own format number, separate from kFormatVersion.
std::vector<std::uint8_t> serializeVersion(const VersionBlock& block) {
  Writer w;
  w.text("QVVS");
  w.u16(1);
  w.u16(block.language);
  w.u16(block.codePage);
  for (std::uint16_t part : block.fileVersion) {
    w.u16(part);
  }
  for (std::uint16_t part : block.productVersion) {
    w.u16(part);
  }
  w.u32(block.fileType);
  w.u32(block.fileOs);
  w.u16(static_cast<std::uint16_t>(block.strings.size()));
  for (const auto& [key, value] : block.strings) {
    w.string(key);
    w.string(value);
  }
  return w.take();
}

Result<VersionBlock> parseVersion(std::span<const std::uint8_t> bytes) {
  Reader r(bytes);
  if (!r.magic("QVVS")) {
    return malformed("not a version block");
  }
  if (r.u16() != 1) {
    return malformed("unknown version block format");
  }
  VersionBlock block;
  block.language = r.u16();
  block.codePage = r.u16();
  for (std::uint16_t& part : block.fileVersion) {
    part = r.u16();
  }
  for (std::uint16_t& part : block.productVersion) {
    part = r.u16();
  }
  block.fileType = r.u32();
  block.fileOs = r.u32();
  const std::uint16_t count = r.u16();
  for (std::uint16_t i = 0; i < count && r.ok(); ++i) {
    std::u16string key = r.string();
    std::u16string value = r.string();
    block.strings.emplace_back(std::move(key), std::move(value));
  }
  // One check covers all the reads since the format number. Bytes left over after the last string
  // are refused too, whereas parse does not look for unused bytes in a section.
  if (!r.ok() || !r.atEnd()) {
    return malformed("the version block is cut short or too long");
  }
  return block;
}

// The leading count is in bytes, not identifiers: two identifiers give 32 followed by their 32
// bytes.
std::vector<std::uint8_t> serializeInterfaceGroup(std::span<const Guid> iids) {
  Writer w;
  w.u32(static_cast<std::uint32_t>(iids.size() * 16));
  for (const Guid& iid : iids) {
    w.bytes(iid.toBytes());
  }
  return w.take();
}

Result<std::vector<Guid>> parseInterfaceGroup(std::span<const std::uint8_t> bytes) {
  Reader r(bytes);
  const std::uint32_t count = r.u32();
  // The count must be whole identifiers and match exactly what follows it, so the loop below,
  // which starts past the 4-byte count, finds 16 bytes at each step. A count of 0 with nothing
  // after it gives an empty list.
  if (!r.ok() || count % 16 != 0 || count != r.left()) {
    return malformed("an interface group's byte count does not match its identifiers");
  }
  std::vector<Guid> iids;
  for (std::size_t at = 4; at < bytes.size(); at += 16) {
    iids.push_back(Guid::fromBytes(bytes.data() + at));
  }
  return iids;
}

}  // namespace qv::com::resources
