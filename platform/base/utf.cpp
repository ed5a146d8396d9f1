#include "platform/base/utf.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qv::base {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Writes `c` at `to` in one to four bytes; answers the end.
char* putUtf8(char* to, char32_t c) {
  if (c < 0x80) {
    *to++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *to++ = static_cast<char>(0xC0 | (c >> 6));
    *to++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *to++ = static_cast<char>(0xE0 | (c >> 12));
    *to++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *to++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *to++ = static_cast<char>(0xF0 | (c >> 18));
    *to++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *to++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *to++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return to;
}

bool isHigh(char16_t c) {
  return c >= 0xD800 && c <= 0xDBFF;
}
bool isLow(char16_t c) {
  return c >= 0xDC00 && c <= 0xDFFF;
}

bool isContinuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// A malformed unit that starts at `at` and whose longest well-formed start is `subpart` bytes.
// Grouped by lead, it also takes the continuation bytes that its lead byte announces.
Utf8Unit malformedAt(std::string_view text, std::size_t at, std::size_t subpart,
                     Malformed grouping) {
  if (grouping == Malformed::MaximalSubpart) {
    return {kReplacement, subpart, false};
  }
  const auto lead = static_cast<unsigned char>(text[at]);
  const std::size_t announced = (lead & 0xE0) == 0xC0   ? 1
                                : (lead & 0xF0) == 0xE0 ? 2
                                : (lead & 0xF8) == 0xF0 ? 3
                                                        : 0;
  std::size_t end = at + 1;
  while (end <= at + announced && end < text.size() &&
         isContinuation(static_cast<unsigned char>(text[end]))) {
    ++end;
  }
  return {kReplacement, end - at, false};
}

// Unicode's table of well-formed byte sequences: the lead byte fixes how many continuation
// bytes follow and the range of the first, which keeps out overlong forms, surrogates and
// anything above U+10FFFF.
inline Utf8Unit decodeAt(std::string_view text, std::size_t at, Malformed grouping) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) {
    return {lead, 1, true};
  }
  std::size_t extra = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  char32_t c = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1, c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2, c = lead & 0x0F;
    low = lead == 0xE0 ? 0xA0 : low;
    high = lead == 0xED ? 0x9F : high;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3, c = lead & 0x07;
    low = lead == 0xF0 ? 0x90 : low;
    high = lead == 0xF4 ? 0x8F : high;
  } else {
    return malformedAt(text, at, 1, grouping);
  }
  for (std::size_t size = 1; size <= extra; ++size) {
    if (at + size >= text.size()) {
      return malformedAt(text, at, size, grouping);
    }
    const unsigned char next = byte(at + size);
    if (size == 1 ? next < low || next > high : !isContinuation(next)) {
      return malformedAt(text, at, size, grouping);
    }
    c = (c << 6) | (next & 0x3F);
  }
  return {c, extra + 1, true};
}

// How far from `at` the text runs in ASCII, read eight bytes at a time: texts are mostly
// ASCII, and a 16 MiB one is checked at every send.
std::size_t asciiRun(std::string_view text, std::size_t at) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080u;
  std::size_t end = at;
  // A long text is checked on both ends of a send: 32 bytes a step, one test for them all,
  // which the compiler widens further.
  constexpr std::size_t kWords = 4;
  for (std::array<std::uint64_t, kWords> words{}; end + sizeof words <= text.size();
       end += sizeof words) {
    std::memcpy(words.data(), text.data() + end, sizeof words);
    if (((words[0] | words[1] | words[2] | words[3]) & kHighBits) != 0) {
      break;
    }
  }
  for (std::uint64_t word = 0; end + sizeof word <= text.size(); end += sizeof word) {
    std::memcpy(&word, text.data() + end, sizeof word);
    if ((word & kHighBits) != 0) {
      break;
    }
  }
  while (end < text.size() && static_cast<unsigned char>(text[end]) < 0x80) {
    ++end;
  }
  return end - at;
}

// How far from `at` the text runs in ASCII without a NUL, the bytes a long text is made of;
// with a `to`, the run is copied there in the same reads. 64 bytes a step with SSE2, which
// every x86-64 has: a byte that is zero or has its high bit set stops the run.
std::size_t plainRun(std::string_view text, std::size_t at, char* to = nullptr) {
  std::size_t end = at;
  const char* data = text.data();
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const auto load = [&](std::size_t from) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + from));
  };
  const auto stops = [&](__m128i bytes) {
    return _mm_or_si128(bytes, _mm_cmpeq_epi8(bytes, zero));
  };
  const auto store = [&](std::size_t from, __m128i bytes) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + (from - at)), bytes);
  };
  constexpr std::size_t kLane = 16;
  constexpr std::size_t kStep = 4 * kLane;
  for (; end + kStep <= text.size(); end += kStep) {
    const __m128i a = load(end);
    const __m128i b = load(end + kLane);
    const __m128i c = load(end + 2 * kLane);
    const __m128i d = load(end + 3 * kLane);
    const __m128i any =
        _mm_or_si128(_mm_or_si128(stops(a), stops(b)), _mm_or_si128(stops(c), stops(d)));
    if (_mm_movemask_epi8(any) != 0) {
      break;
    }
    if (to != nullptr) {
      store(end, a);
      store(end + kLane, b);
      store(end + 2 * kLane, c);
      store(end + 3 * kLane, d);
    }
  }
  for (; end + kLane <= text.size(); end += kLane) {
    const __m128i bytes = load(end);
    if (_mm_movemask_epi8(stops(bytes)) != 0) {
      break;
    }
    if (to != nullptr) {
      store(end, bytes);
    }
  }
#else
  // A word holds a byte that stops the run exactly when a high bit is set in it or in the word
  // less one in every byte, where only a zero byte borrows.
  constexpr std::uint64_t kHighBits = 0x8080808080808080u;
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  for (std::uint64_t word = 0; end + sizeof word <= text.size(); end += sizeof word) {
    std::memcpy(&word, data + end, sizeof word);
    if (((word | (word - kOnes)) & kHighBits) != 0) {
      break;
    }
    if (to != nullptr) {
      std::memcpy(to + (end - at), &word, sizeof word);
    }
  }
#endif
  for (; end < text.size(); ++end) {
    const auto byte = static_cast<unsigned char>(data[end]);
    if (byte == 0 || byte >= 0x80) {
      break;
    }
    if (to != nullptr) {
      to[end - at] = data[end];
    }
  }
  return end - at;
}

}  // namespace

Utf8Unit utf8UnitAt(std::string_view text, std::size_t at, Malformed grouping) {
  return decodeAt(text, at, grouping);
}

// Both conversions write into a string sized ahead and cut to length at the end, and copy
// runs of ASCII in one tight loop the compiler widens: a long text is mostly ASCII, and a
// character at a time through append costs several times the copy.
std::string toUtf8(std::u16string_view text) {
  std::string out(text.size(), '\0');
  std::size_t written = 0;
  const auto room = [&](std::size_t more) {
    if (written + more > out.size()) {
      out.resize(std::max(written + more, out.size() + out.size() / 2));
    }
  };
  for (std::size_t i = 0; i < text.size();) {
    std::size_t run = i;
    while (run < text.size() && text[run] < 0x80) {
      ++run;
    }
    if (run > i) {
      room(run - i);
      char* to = out.data() + written;
      for (std::size_t k = i; k < run; ++k) {
        *to++ = static_cast<char>(text[k]);
      }
      written += run - i;
      i = run;
      continue;
    }
    const char16_t c = text[i];
    char32_t point = c;
    if (isHigh(c) && i + 1 < text.size() && isLow(text[i + 1])) {
      point = 0x10000 + ((char32_t{c} - 0xD800) << 10) + (char32_t{text[i + 1]} - 0xDC00);
      ++i;
    } else if (isHigh(c) || isLow(c)) {
      point = kReplacement;
    }
    ++i;
    room(4);
    written = static_cast<std::size_t>(putUtf8(out.data() + written, point) - out.data());
  }
  out.resize(written);
  return out;
}

// A UTF-8 text never takes more UTF-16 units than it has bytes.
std::u16string fromUtf8(std::string_view text) {
  std::u16string out(text.size(), u'\0');
  char16_t* to = out.data();
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t run = asciiRun(text, i);
    for (std::size_t k = i; k < i + run; ++k) {
      *to++ = static_cast<unsigned char>(text[k]);
    }
    i += run;
    if (i == text.size()) {
      break;
    }
    const Utf8Unit unit = decodeAt(text, i, Malformed::ByLead);
    char32_t c = unit.codePoint;
    if (c < 0x10000) {
      *to++ = static_cast<char16_t>(c);
    } else {
      c -= 0x10000;
      *to++ = static_cast<char16_t>(0xD800 + (c >> 10));
      *to++ = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
    i += unit.size;
  }
  out.resize(static_cast<std::size_t>(to - out.data()));
  return out;
}

std::optional<std::size_t> firstInvalidUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    at += asciiRun(text, at);
    if (at == text.size()) {
      break;
    }
    const Utf8Unit unit = decodeAt(text, at, Malformed::MaximalSubpart);
    if (!unit.valid) {
      return at;
    }
    at += unit.size;
  }
  return std::nullopt;
}

bool isValidUtf8(std::string_view text) {
  return !firstInvalidUtf8(text);
}

TextScan scanText(std::string_view text) {
  TextScan scan;
  for (std::size_t at = 0; at < text.size();) {
    at += plainRun(text, at);
    if (at == text.size()) {
      break;
    }
    if (text[at] == '\0') {
      scan.nul = at;
      return scan;
    }
    const Utf8Unit unit = decodeAt(text, at, Malformed::MaximalSubpart);
    if (!unit.valid) {
      // From here on only a NUL matters.
      scan.validUtf8 = false;
      const void* nul = std::memchr(text.data() + at, '\0', text.size() - at);
      if (nul != nullptr) {
        scan.nul = static_cast<std::size_t>(static_cast<const char*>(nul) - text.data());
      }
      return scan;
    }
    at += unit.size;
  }
  return scan;
}

CheckedText copyCheckedUntilNul(std::string_view from) {
  // Valid UTF-8 has at most three continuation bytes after a first one.
  constexpr std::size_t kLongestTail = 3;
  // A piece at a time: the string is made room for a piece ahead (which fills that room while
  // it is in the cache), and the run of plain bytes is checked and copied in the same reads.
  constexpr std::size_t kPiece = std::size_t{32} << 10;
  CheckedText out;
  std::string& text = out.text;
  text.reserve(from.size() + kLongestTail);
  bool valid = true;
  bool nul = false;
  for (std::size_t at = 0; at < from.size() && !nul;) {
    const std::size_t end = std::min(from.size(), at + kPiece);
    const std::size_t written = text.size();
    // A character that starts before the piece's end is copied whole, past it if it must.
    text.resize(written + (end - at) + kLongestTail);
    char* to = text.data() + written;
    std::size_t scanned = at;
    while (scanned < end) {
      const std::size_t run = plainRun(from.substr(0, end), scanned, to);
      scanned += run;
      to += run;
      if (scanned == end) {
        break;
      }
      if (from[scanned] == '\0') {
        nul = true;
        break;
      }
      if (!valid) {
        // Invalid already: only the NUL that ends the copy is looked for.
        const void* found = std::memchr(from.data() + scanned, '\0', end - scanned);
        const std::size_t until =
            found == nullptr
                ? end
                : static_cast<std::size_t>(static_cast<const char*>(found) - from.data());
        std::memcpy(to, from.data() + scanned, until - scanned);
        to += until - scanned;
        scanned = until;
        nul = found != nullptr;
        break;
      }
      const Utf8Unit unit = decodeAt(from, scanned, Malformed::MaximalSubpart);
      valid = unit.valid;
      std::memcpy(to, from.data() + scanned, unit.size);
      to += unit.size;
      scanned += unit.size;
    }
    text.resize(static_cast<std::size_t>(to - text.data()));
    at = scanned;
  }
  out.validUtf8 = valid;
  return out;
}

std::size_t characterCount(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++count) {
    at += static_cast<unsigned char>(text[at]) < 0x80 ? 1
                                                      : decodeAt(text, at, Malformed::ByLead).size;
  }
  return count;
}

std::size_t wholeCharactersWithin(std::string_view text, std::size_t room) {
  if (room >= text.size()) {
    return text.size();
  }
  std::size_t cut = room;
  while (cut > 0 && room - cut < 3 && isContinuation(static_cast<unsigned char>(text[cut]))) {
    --cut;
  }
  return cut;
}

}  // namespace qv::base
