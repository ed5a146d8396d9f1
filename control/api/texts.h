// The checks the public API makes of texts and names before they reach the control, and the
// names it derives: what can cross the display unchanged, and what a walk can find.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::api {

// Longest name a walk reads, in characters (code points).
inline constexpr std::size_t kLongestName = 64;

// Why a text cannot cross the display unchanged, or nothing when it can.
std::optional<std::string> textProblem(std::string_view text);

// Why a name cannot be published so that a walk finds it, or nothing when it can.
std::optional<std::string> nameProblem(std::string_view name);

// "NAME:DIGITS" (DIGITS: eight hexadecimal digits) as the acknowledgement texts carry it.
struct AckParty {
  std::string name;
  std::uint32_t window = 0;  // 0 when the digits are missing or malformed
};
AckParty parseAckParty(std::string_view text);

// The text of an acknowledgement reply as the control hands it on: "ACK_RECIEVED:" (ASCII
// letter case aside) and "NAME:DIGITS"; answers the part after the prefix.
std::optional<std::string_view> ackReplyParty(std::string_view text);

// Whether the control would take the text for acknowledgement traffic ("§ACK_REQUEST:" or
// "§ACK_RECIEVED:", ASCII letter case aside) rather than hand it on as it is.
bool isAckTraffic(std::string_view text);

// One part of the byte-count form the command-line and token texts are written in: its length
// in bytes in decimal without a leading zero, a colon, then the bytes.
void appendCountedPart(std::string& text, std::string_view part);
// Takes one such part off the front of `rest`; nothing, and `rest` as it was, when what follows
// is not one.
std::optional<std::string_view> takeCountedPart(std::string_view& rest);

}  // namespace qv::api
