// A 16-byte class or interface identifier, in the registry form
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}". The layout is the one the ABI passes around:
// a 32-bit, two 16-bit and eight single-byte fields, in host byte order.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/export.h"

namespace qv::com {

struct QV_EXPORT Guid {
  std::uint32_t data1 = 0;
  std::uint16_t data2 = 0;
  std::uint16_t data3 = 0;
  std::array<std::uint8_t, 8> data4{};

  friend constexpr bool operator==(const Guid&, const Guid&) = default;
  // The check reads the literal 0 of the defaulted comparison's own result as a null pointer.
  // NOLINTNEXTLINE(modernize-use-nullptr)
  friend constexpr auto operator<=>(const Guid&, const Guid&) = default;

  constexpr bool isNull() const { return *this == Guid{}; }

  // Accepts exactly the braced form, hex digits in either case; nothing else.
  static constexpr std::optional<Guid> parse(std::string_view text);
  static std::optional<Guid> parse(std::u16string_view text);

  // Upper-case hex in the braced form.
  std::string toString() const;
  std::u16string toU16String() const;

  // The sixteen bytes in a fixed order (data1..data3 little-endian), for files and wires.
  std::array<std::uint8_t, 16> toBytes() const;
  static Guid fromBytes(const std::uint8_t* bytes);
};

static_assert(sizeof(Guid) == 16);

inline constexpr Guid GUID_NULL{};

namespace guid_detail {
constexpr int hexValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}
}  // namespace guid_detail

constexpr std::optional<Guid> Guid::parse(std::string_view text) {
  constexpr std::size_t kLength = 38;
  if (text.size() != kLength || text.front() != '{' || text.back() != '}') {
    return std::nullopt;
  }
  std::array<std::uint8_t, 16> bytes{};
  std::size_t byte = 0;
  for (std::size_t i = 1; i + 1 < kLength;) {
    if (i == 9 || i == 14 || i == 19 || i == 24) {
      if (text[i] != '-') {
        return std::nullopt;
      }
      ++i;
      continue;
    }
    const int high = guid_detail::hexValue(text[i]);
    const int low = guid_detail::hexValue(text[i + 1]);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    bytes[byte++] = static_cast<std::uint8_t>(high * 16 + low);
    i += 2;
  }
  Guid guid;
  guid.data1 = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
               (std::uint32_t{bytes[2]} << 8) | bytes[3];
  guid.data2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
  guid.data3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
  for (std::size_t i = 0; i < 8; ++i) {
    guid.data4[i] = bytes[8 + i];
  }
  return guid;
}

// A GUID written in source: a malformed literal fails to compile.
consteval Guid operator""_guid(const char* text, std::size_t length) {
  const std::optional<Guid> guid = Guid::parse(std::string_view(text, length));
  if (!guid) {
    throw "malformed GUID literal";
  }
  return *guid;
}

}  // namespace qv::com

template <>
struct QV_EXPORT std::hash<qv::com::Guid> {
  std::size_t operator()(const qv::com::Guid& guid) const noexcept;
};
