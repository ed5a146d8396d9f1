// UTF-8 as every layer reads it: conversions between the host's UTF-16 strings and the window
// system's UTF-8 texts, validation, counting and stepping through a text unit by unit.
// Unpaired surrogates and malformed UTF-8 become U+FFFD; nothing is ever dropped silently.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/export.h"

namespace qv::base {

// How the bytes of malformed UTF-8 group into units, each of which reads as one U+FFFD.
enum class Malformed {
  // A lead byte and the continuation bytes that follow it, as many as it announces: how the
  // control converts and counts the texts and captions it reads.
  ByLead,
  // Unicode's maximal subparts: the longest start of a well-formed sequence that breaks off,
  // or a byte that starts none.
  MaximalSubpart,
};

// One unit of a UTF-8 text: a well-formed character, or a malformed unit.
struct Utf8Unit {
  char32_t codePoint = 0;  // U+FFFD for a malformed unit
  std::size_t size = 1;    // in bytes; at least 1
  bool valid = false;
};

// The unit that starts at `at`, which is before the end of `text`.
QV_EXPORT Utf8Unit utf8UnitAt(std::string_view text, std::size_t at,
                              Malformed grouping = Malformed::ByLead);

QV_EXPORT std::string toUtf8(std::u16string_view text);
// Each malformed unit, grouped by lead, becomes one U+FFFD.
QV_EXPORT std::u16string fromUtf8(std::string_view text);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no cut sequence.
// Exactly the texts that the conversion to UTF-16 and back leaves as they are.
QV_EXPORT bool isValidUtf8(std::string_view text);
// Where the first byte that is not part of a well-formed character is, if any.
QV_EXPORT std::optional<std::size_t> firstInvalidUtf8(std::string_view text);

// The characters of a text as the control counts them: the code points of a valid text, and
// each malformed unit (grouped by lead) as the one character it reads as.
QV_EXPORT std::size_t characterCount(std::string_view text);

// How many bytes of the start of `text` fit in `room` without ending inside a character: the
// cut backs over the continuation bytes of the character it would split, three at most, so a
// malformed run is cut where it must be.
QV_EXPORT std::size_t wholeCharactersWithin(std::string_view text, std::size_t room);

// Where a text's first NUL is (npos when it has none), and whether what comes before it is
// strict UTF-8 (isValidUtf8): the two questions a long text is asked at every send, in one pass.
struct TextScan {
  std::size_t nul = std::string_view::npos;
  bool validUtf8 = true;
};
QV_EXPORT TextScan scanText(std::string_view text);

// A text copied up to its first NUL, and whether the copy is strict UTF-8 (isValidUtf8).
struct CheckedText {
  std::string text;
  bool validUtf8 = false;
};
// One pass over `from`: a piece at a time, searched for the NUL and checked in the same reads,
// then copied while it is in the cache.
QV_EXPORT CheckedText copyCheckedUntilNul(std::string_view from);

// What comes before the first NUL: a NUL ends a text in transit.
constexpr std::string_view untilNul(std::string_view text) {
  return text.substr(0, text.find('\0'));
}
constexpr std::u16string_view untilNul(std::u16string_view text) {
  return text.substr(0, text.find(u'\0'));
}

}  // namespace qv::base
