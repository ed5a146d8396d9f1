/*
 * Converts between UTF-16 and UTF-8 one code point at a time, and tests UTF-8 for strictness.
 * Toward UTF-8, surrogate pairs are joined first and a lone surrogate becomes U+FFFD. The other
 * way, a single decoder serves both the conversion and the validity test, so the two agree on what
 * is malformed and where the next character starts.
 */
#include "platform/base/utf.h"

#include <cstdint>

namespace qv::base {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

void appendUtf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    // U+1F600 leaves 0xF600 here: its upper ten bits, 0x3D, give 0xD83D and its lower ten, 0x200,
    // give 0xDE00.
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (c >> 10));
    out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  }
}

bool isHigh(char16_t c) {
  return c >= 0xD800 && c <= 0xDBFF;
}
bool isLow(char16_t c) {
  return c >= 0xDC00 && c <= 0xDFFF;
}

}  // namespace

std::string toUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (isHigh(c) && i + 1 < text.size() && isLow(text[i + 1])) {
      appendUtf8(out, 0x10000 + ((char32_t{c} - 0xD800) << 10) + (char32_t{text[i + 1]} - 0xDC00));
      ++i;
    } else if (isHigh(c) || isLow(c)) {
      // Uses up only this unit, so after two high surrogates in a row the second can still pair
      // with the unit that follows it.
      appendUtf8(out, kReplacement);
    } else {
      appendUtf8(out, c);
    }
  }
  return out;
}

namespace {

// One character read at `at`: its code point, where the next one starts, and whether it was
// well formed. A malformed one spans its lead byte and the continuation bytes read with it.
struct Decoded {
  char32_t c = 0;
  std::size_t next = 0;
  bool valid = false;
};

// `at` must lie inside the text, since the lead byte is read unchecked.
Decoded decodeAt(std::string_view text, std::size_t at) {
  const auto lead = static_cast<uint8_t>(text[at]);
  std::size_t extra = 0;
  char32_t c = 0;
  char32_t least = 0;
  if (lead < 0x80) {
    return {lead, at + 1, true};
  } else if ((lead & 0xE0) == 0xC0) {
    extra = 1, c = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, c = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, c = lead & 0x07, least = 0x10000;
  } else {
    return {kReplacement, at + 1, false};
  }
  std::size_t j = at + 1;
  for (; j <= at + extra; ++j) {
    if (j >= text.size() || (static_cast<uint8_t>(text[j]) & 0xC0) != 0x80) {
      break;
    }
    c = (c << 6) | (static_cast<uint8_t>(text[j]) & 0x3F);
  }
  // Refuses a cut sequence, an overlong form, a value past U+10FFFF and a surrogate. C0 80 decodes
  // to 0, below its `least` of 0x80; E2 82 41 stops at 41, which is then read as a character of
  // its own.
  if (j != at + 1 + extra || c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    return {kReplacement, j, false};
  }
  return {c, j, true};
}

}  // namespace

std::u16string fromUtf8(std::string_view text) {
  std::u16string out;
  // Enough for every input: no sequence gives more UTF-16 units than it has bytes.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Decoded one = decodeAt(text, i);
    appendUtf16(out, one.c);
    i = one.next;
  }
  return out;
}

bool isValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Decoded one = decodeAt(text, i);
    if (!one.valid) {
      return false;
    }
    i = one.next;
  }
  return true;
}

}  // namespace qv::base
