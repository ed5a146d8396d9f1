// Texts as hexadecimal digits, so that the tests and their helper programs pass any bytes
// over line-based pipes unchanged.
#pragma once

#include <string>
#include <string_view>

namespace qv::test {

inline std::string toHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xF];
  }
  return out;
}

inline std::string fromHex(std::string_view digits) {
  auto value = [](char c) { return c >= 'a' ? c - 'a' + 10 : c >= 'A' ? c - 'A' + 10 : c - '0'; };
  std::string out;
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    out += static_cast<char>((value(digits[i]) << 4) | value(digits[i + 1]));
  }
  return out;
}

}  // namespace qv::test
