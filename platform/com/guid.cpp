/*
 * Converts a Guid to and from its text and byte forms and hashes it. The UTF-16 functions go
 * through the narrow ones, so both widths share one grammar, and the hash runs over toBytes.
 */
#include "platform/com/guid.h"

#include <cstdio>

namespace qv::com {

std::optional<Guid> Guid::parse(std::u16string_view text) {
  std::string narrow;
  narrow.reserve(text.size());
  for (char16_t c : text) {
    // Refused before the cast, which would drop the high byte: U+0130 would otherwise become 0x30
    // and pass as the digit 0.
    if (c > 0x7F) {
      return std::nullopt;
    }
    narrow += static_cast<char>(c);
  }
  return parse(std::string_view(narrow));
}

std::string Guid::toString() const {
  // 38 characters of the braced form and the terminating zero.
  char text[39];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(data1), static_cast<unsigned>(data2),
                static_cast<unsigned>(data3), data4[0], data4[1], data4[2], data4[3], data4[4],
                data4[5], data4[6], data4[7]);
  return text;
}

std::u16string Guid::toU16String() const {
  const std::string narrow = toString();
  return std::u16string(narrow.begin(), narrow.end());
}

// Shifting instead of copying memory makes the order independent of the host: data1 0x12345678
// gives 78 56 34 12. The text form prints the same field as 12345678, so these bytes are not in
// text order.
std::array<std::uint8_t, 16> Guid::toBytes() const {
  std::array<std::uint8_t, 16> bytes{};
  for (int i = 0; i < 4; ++i) {
    bytes[i] = static_cast<std::uint8_t>(data1 >> (8 * i));
  }
  for (int i = 0; i < 2; ++i) {
    bytes[4 + i] = static_cast<std::uint8_t>(data2 >> (8 * i));
  }
  for (int i = 0; i < 2; ++i) {
    bytes[6 + i] = static_cast<std::uint8_t>(data3 >> (8 * i));
  }
  for (int i = 0; i < 8; ++i) {
    bytes[8 + i] = data4[i];
  }
  return bytes;
}

// The caller must supply sixteen readable bytes; no length is checked here. The |= below relies on
// data1 starting at zero.
Guid Guid::fromBytes(const std::uint8_t* bytes) {
  Guid guid;
  for (int i = 0; i < 4; ++i) {
    guid.data1 |= std::uint32_t{bytes[i]} << (8 * i);
  }
  guid.data2 = static_cast<std::uint16_t>(bytes[4] | (bytes[5] << 8));
  guid.data3 = static_cast<std::uint16_t>(bytes[6] | (bytes[7] << 8));
  for (int i = 0; i < 8; ++i) {
    guid.data4[i] = bytes[8 + i];
  }
  return guid;
}

}  // namespace qv::com

std::size_t std::hash<qv::com::Guid>::operator()(const qv::com::Guid& guid) const noexcept {
  // FNV-1a over the bytes: GUIDs are already random, any spreading is enough.
  std::uint64_t hash = 14695981039346656037ull;
  for (std::uint8_t byte : guid.toBytes()) {
    hash ^= byte;
    hash *= 1099511628211ull;
  }
  return static_cast<std::size_t>(hash);
}
