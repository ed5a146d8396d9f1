// The resources a component module (or the run time) carries in its file, as the ELF
// section ".qvrsrc", so that tools read them without loading the file: the type library,
// and for a control module its toolbox bitmap, version block and interface groups.
//
// Section format, version 1. Integers are little-endian; offsets count from the start of
// the section.
//   section  = "QVRS" u16:version(1) u16:count entry*count bytes...
//   entry    = u16:typeId u8:nameLength name[nameLength] u32:id u16:language
//              u32:offset u32:size
// A resource type is a number (typeId > 0, nameLength 0) or an ASCII name (typeId 0,
// nameLength > 0). Every entry's bytes lie inside the section; anything else is malformed.
//
// Version block ("VERSION" resource), version 1. A string is a u16 count of UTF-16 code
// units followed by the units.
//   version  = "QVVS" u16:format(1) u16:language u16:codepage u16*4:fileVersion
//              u16*4:productVersion u32:fileType u32:fileOS u16:count
//              (string:key string:value)*count
//
// An interface group: a u32 byte count, then that many bytes of 16-byte GUIDs (the
// earlier identifiers first).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/export.h"
#include "platform/com/guid.h"
#include "platform/com/result.h"

namespace qv::com::resources {

inline constexpr std::string_view kSectionName = ".qvrsrc";
inline constexpr std::uint16_t kFormatVersion = 1;

inline constexpr std::uint16_t kTypeBitmap = 2;
inline constexpr std::uint16_t kTypeVersion = 16;
inline constexpr std::string_view kTypeTypeLib = "TYPELIB";

inline constexpr std::uint16_t kLanguageNeutral = 0;
inline constexpr std::uint16_t kLanguageUsEnglish = 0x0409;
inline constexpr std::uint16_t kCodePageUnicode = 1200;
inline constexpr std::uint32_t kFileTypeDll = 2;
inline constexpr std::uint32_t kFileOsWindows32 = 4;

struct QV_EXPORT Resource {
  std::uint16_t typeId = 0;
  std::string typeName;  // when typeId is 0
  std::uint32_t id = 0;
  std::uint16_t language = kLanguageNeutral;
  std::vector<std::uint8_t> data;
  friend bool operator==(const Resource&, const Resource&) = default;

  // "TYPELIB", "BITMAP", "VERSION" or "#<n>".
  std::string typeLabel() const;
};

QV_EXPORT std::vector<std::uint8_t> serialize(std::span<const Resource> resources);
QV_EXPORT Result<std::vector<Resource>> parse(std::span<const std::uint8_t> bytes);

QV_EXPORT const Resource* find(std::span<const Resource> resources, std::string_view typeName,
                               std::uint32_t id);
QV_EXPORT const Resource* find(std::span<const Resource> resources, std::uint16_t typeId,
                               std::uint32_t id);

// A C++ source that puts the bytes of a serialized section into the ".qvrsrc" section of
// the file it is linked into, as the array `symbol`; build steps write it.
QV_EXPORT std::string sectionSource(std::span<const std::uint8_t> section, std::string_view symbol);

// The whole of a file that may be a module, refusing one too large to be any.
Result<std::vector<std::uint8_t>> readModuleFile(const std::string& path);

// The bytes of one section of an ELF file, read from its section headers. Every offset and
// size is checked against the file; a file that is not ELF or lacks the section is an error.
Result<std::vector<std::uint8_t>> readElfSection(const std::string& path, std::string_view name);
// The same over a file already in memory; `label` names it in messages.
QV_EXPORT Result<std::vector<std::uint8_t>> findElfSection(std::span<const std::uint8_t> file,
                                                           std::string_view name,
                                                           const std::string& label);
// readElfSection and parse together.
QV_EXPORT Result<std::vector<Resource>> readModule(const std::string& path);

struct QV_EXPORT VersionBlock {
  std::uint16_t language = kLanguageUsEnglish;
  std::uint16_t codePage = kCodePageUnicode;
  std::array<std::uint16_t, 4> fileVersion{};
  std::array<std::uint16_t, 4> productVersion{};
  std::uint32_t fileType = kFileTypeDll;
  std::uint32_t fileOs = kFileOsWindows32;
  std::vector<std::pair<std::u16string, std::u16string>> strings;
  friend bool operator==(const VersionBlock&, const VersionBlock&) = default;

  std::optional<std::u16string> value(std::u16string_view key) const;
};

QV_EXPORT std::vector<std::uint8_t> serializeVersion(const VersionBlock& block);
QV_EXPORT Result<VersionBlock> parseVersion(std::span<const std::uint8_t> bytes);

QV_EXPORT std::vector<std::uint8_t> serializeInterfaceGroup(std::span<const Guid> iids);
QV_EXPORT Result<std::vector<Guid>> parseInterfaceGroup(std::span<const std::uint8_t> bytes);

}  // namespace qv::com::resources
