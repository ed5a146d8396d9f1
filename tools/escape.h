// How the command writes what other programs chose (names, program names, texts) so that no
// byte of it can rewrite a terminal or break the line and JSON formats: a unit of its own with
// nothing but the UTF-8 rules under it, so that its fuzzer needs nothing else.
#pragma once

#include <string>
#include <string_view>

namespace qv::cli {

// Writes a text or a field of a line so that it takes one line, and no byte of it can move
// the cursor, retitle a terminal or pass for a tab between fields: backslash as \\, newline,
// tab, carriage return and escape as \n, \t, \r and \e, and each other byte of a control
// character (C0, DEL, C1) or of malformed UTF-8 as \xNN. Every escape stands for the bytes it
// replaces, so the original can be had back; anything else is kept as it is.
std::string escapeLine(std::string_view text);
// A JSON string literal of a text: valid UTF-8 whatever the text holds. Quote and backslash
// are escaped, control characters (C0, DEL, C1) written \u00XX, and each malformed unit of
// UTF-8 (a byte that begins no character, or the longest start of one that breaks off)
// replaced by one U+FFFD.
std::string jsonString(std::string_view text);

}  // namespace qv::cli
