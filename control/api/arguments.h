// The text a later copy hands its command line over in: a mark no plain message may begin
// with, then the working directory and each argument as a byte count, a colon and the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::api {

// "§ARGUMENTS:" (U+00A7, then ASCII): what sets an arguments text apart from a plain message.
inline constexpr std::string_view kArgumentsMark =
    "\xC2\xA7"
    "ARGUMENTS:";

struct Arguments {
  std::string workingDirectory;
  std::vector<std::string> arguments;
};

// A later copy that wants an answer puts "§REPLY-TO:", its box in eight lower-case hex digits
// and a colon before its message; the primary answers into that box with "§REPLY:" and the
// answer, while the later copy waits for its send.
inline constexpr std::string_view kReplyToMark =
    "\xC2\xA7"
    "REPLY-TO:";
inline constexpr std::string_view kReplyMark =
    "\xC2\xA7"
    "REPLY:";
// The longest answer, in bytes: an exit status or a line, not a document.
inline constexpr std::size_t kLongestReply = 65536;

// Whether a message begins with a mark of the reply texts, and so is not for a plain message
// to say.
bool isReplyText(std::string_view text);

// A message that asks for an answer: the box to answer into and the message itself; nothing
// for any other text.
struct ReplyRequest {
  std::uint32_t box = 0;
  std::string_view message;
};
std::optional<ReplyRequest> parseReplyRequest(std::string_view text);
std::string replyRequest(std::uint32_t box, std::string_view message);

// Whether a message begins with the mark, and so is not for a plain message to say.
bool isArgumentsText(std::string_view text);

// The text that carries `arguments`; nothing when a part of it is not valid UTF-8 or holds a
// NUL, since the whole crosses the display as one text.
std::optional<std::string> encodeArguments(const Arguments& arguments);

// What a text in the form encodeArguments writes carries; nothing for any other text. Only
// that form is taken: counts in decimal without a leading zero, each part valid UTF-8 without
// a NUL, nothing after the last part.
std::optional<Arguments> decodeArguments(std::string_view text);

}  // namespace qv::api
