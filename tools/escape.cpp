#include "tools/escape.h"

#include <cstddef>
#include <optional>

#include "platform/base/utf.h"

namespace qv::cli {
namespace {

// The escapers step through a text by Unicode's maximal subparts: each malformed unit is the
// longest start of a character that breaks off, or one byte that starts none.
base::Utf8Unit unitAt(std::string_view text, std::size_t at) {
  return base::utf8UnitAt(text, at, base::Malformed::MaximalSubpart);
}

// The code point of a C0 control, DEL or a C1 control, if the unit is one.
std::optional<unsigned> controlOf(const base::Utf8Unit& unit) {
  const char32_t c = unit.codePoint;
  if (unit.valid && (c < 0x20 || (c >= 0x7F && c < 0xA0))) {
    return static_cast<unsigned>(c);
  }
  return std::nullopt;
}

constexpr char kHex[] = "0123456789abcdef";

void appendHexByte(std::string& out, unsigned char byte) {
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 0xF];
}

// How far from `at` the bytes run that every escaper keeps as they are: printable ASCII but
// `special`. Texts are mostly such runs, and taking them whole keeps a 16 MiB text quick.
std::size_t plainRun(std::string_view text, std::size_t at, std::string_view special) {
  std::size_t end = at;
  while (end < text.size() && text[end] >= 0x20 && text[end] < 0x7F &&
         special.find(text[end]) == std::string_view::npos) {
    ++end;
  }
  return end - at;
}

}  // namespace

std::string escapeLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    if (const std::size_t run = plainRun(text, at, "\\")) {
      out.append(text.substr(at, run));
      at += run;
      continue;
    }
    const base::Utf8Unit unit = unitAt(text, at);
    const auto control = controlOf(unit);
    const std::string_view piece = text.substr(at, unit.size);
    at += unit.size;
    if (unit.valid && !control) {
      out += piece == "\\" ? "\\\\" : piece;
      continue;
    }
    switch (control.value_or(0x100)) {
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case 0x1B:
        out += "\\e";
        break;
      default:
        for (char c : piece) {
          appendHexByte(out, static_cast<unsigned char>(c));
        }
    }
  }
  return out;
}

std::string jsonString(std::string_view text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  for (std::size_t at = 0; at < text.size();) {
    if (const std::size_t run = plainRun(text, at, "\"\\")) {
      out.append(text.substr(at, run));
      at += run;
      continue;
    }
    const base::Utf8Unit unit = unitAt(text, at);
    const auto control = controlOf(unit);
    const std::string_view piece = text.substr(at, unit.size);
    at += unit.size;
    if (!unit.valid) {
      out += "\xEF\xBF\xBD";  // U+FFFD
    } else if (control) {
      out += "\\u00";
      out += kHex[*control >> 4];
      out += kHex[*control & 0xF];
    } else if (piece == "\"" || piece == "\\") {
      out += '\\';
      out += piece;
    } else {
      out += piece;
    }
  }
  return out + "\"";
}

}  // namespace qv::cli
