// What the command writes of any name or text another program chose: a line field that holds
// no control character and no malformed UTF-8, and from which the original bytes come back
// exactly; and a JSON string that is valid UTF-8, holds no raw control character, and reads
// back to the original wherever the original was valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/utf.h"
#include "tools/escape.h"

namespace {

using namespace qv;

void require(bool holds) {
  if (!holds) {
    std::abort();
  }
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  return -1;
}

// No C0 control, DEL or C1 control, and nothing malformed.
bool isPlainUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const base::Utf8Unit unit = base::utf8UnitAt(text, at, base::Malformed::MaximalSubpart);
    const char32_t c = unit.codePoint;
    if (!unit.valid || c < 0x20 || (c >= 0x7F && c < 0xA0)) {
      return false;
    }
    at += unit.size;
  }
  return true;
}

std::optional<std::string> unescapeLine(std::string_view line) {
  std::string out;
  for (std::size_t at = 0; at < line.size(); ++at) {
    if (line[at] != '\\') {
      out += line[at];
      continue;
    }
    if (++at == line.size()) {
      return std::nullopt;
    }
    switch (line[at]) {
      case '\\':
        out += '\\';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case 'e':
        out += '\x1B';
        break;
      case 'x': {
        if (at + 2 >= line.size()) {
          return std::nullopt;
        }
        const int high = hexDigit(line[at + 1]);
        const int low = hexDigit(line[at + 2]);
        if (high < 0 || low < 0) {
          return std::nullopt;
        }
        out += static_cast<char>((high << 4) | low);
        at += 2;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return out;
}

// Reads back the string literal jsonString writes: only the escapes it uses.
std::optional<std::string> readJson(std::string_view literal) {
  if (literal.size() < 2 || literal.front() != '"' || literal.back() != '"') {
    return std::nullopt;
  }
  std::string out;
  const std::string_view body = literal.substr(1, literal.size() - 2);
  for (std::size_t at = 0; at < body.size(); ++at) {
    if (body[at] == '"') {
      return std::nullopt;
    }
    if (body[at] != '\\') {
      out += body[at];
      continue;
    }
    if (++at == body.size()) {
      return std::nullopt;
    }
    if (body[at] == '"' || body[at] == '\\') {
      out += body[at];
    } else if (body[at] == 'u' && body.substr(at + 1, 2) == "00" && at + 4 < body.size()) {
      const int high = hexDigit(body[at + 3]);
      const int low = hexDigit(body[at + 4]);
      if (high < 0 || low < 0) {
        return std::nullopt;
      }
      // A control character below U+0100: one byte, or two from U+0080 on.
      const auto c = static_cast<unsigned char>((high << 4) | low);
      if (c < 0x80) {
        out += static_cast<char>(c);
      } else {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
      }
      at += 4;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::string line = cli::escapeLine(text);
  require(isPlainUtf8(line));
  require(unescapeLine(line) == std::optional<std::string>(text));

  const std::string json = cli::jsonString(text);
  require(base::isValidUtf8(json));
  const std::optional<std::string> read = readJson(json);
  require(read.has_value());
  require(isPlainUtf8(json));
  if (base::isValidUtf8(text)) {
    require(*read == text);
  }
  return 0;
}
