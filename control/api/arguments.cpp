/*
 * Writes and reads two kinds of text between copies of a program: a command line as counted parts,
 * and a message with the box its answer goes to. Each writer has a strict reader that yields
 * nothing at the first flaw: decodeArguments for encodeArguments, parseReplyRequest for
 * replyRequest.
 */
#include "control/api/arguments.h"

#include <cstddef>

#include "control/api/texts.h"

namespace qv::api {
namespace {

// Takes one part off the front of `rest`.
std::optional<std::string> takePart(std::string_view& rest) {
  const auto part = takeCountedPart(rest);
  // An empty part passes whatever textProblem says of it, as it does in encodeArguments.
  if (!part || (textProblem(*part) && !part->empty())) {
    return std::nullopt;
  }
  return std::string(*part);
}

}  // namespace

bool isReplyText(std::string_view text) {
  // The shared start of kReplyToMark and kReplyMark, so that one comparison covers both.
  constexpr std::string_view kCommon =
      "\xC2\xA7"
      "REPLY";
  return text.substr(0, kCommon.size()) == kCommon;
}

std::optional<ReplyRequest> parseReplyRequest(std::string_view text) {
  constexpr std::size_t kDigits = 8;
  // The length test must stand before the index: it keeps the colon's position inside the text.
  if (text.substr(0, kReplyToMark.size()) != kReplyToMark ||
      text.size() < kReplyToMark.size() + kDigits + 1 ||
      text[kReplyToMark.size() + kDigits] != ':') {
    return std::nullopt;
  }
  ReplyRequest request;
  for (std::size_t i = 0; i < kDigits; ++i) {
    const char c = text[kReplyToMark.size() + i];
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) {
      return std::nullopt;
    }
    // Digits come highest first, four bits each: "0000001f" gives 1, then 1 * 16 + 15 = 31. Eight
    // of them fill the 32 bits exactly, so none is shifted out.
    request.box = request.box << 4 | static_cast<std::uint32_t>(digit);
  }
  request.message = text.substr(kReplyToMark.size() + kDigits + 1);
  // Endpoint::box gives zero when there is no box, so a zero here leaves nowhere to answer.
  if (request.box == 0 || request.message.empty()) {
    return std::nullopt;
  }
  return request;
}

std::string replyRequest(std::uint32_t box, std::string_view message) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text(kReplyToMark);
  // Leading zeros are kept, because the reader wants exactly eight digits: box 31 becomes
  // "0000001f".
  for (int shift = 28; shift >= 0; shift -= 4) {
    text += kHex[(box >> shift) & 0xF];
  }
  text += ':';
  text += message;
  return text;
}

bool isArgumentsText(std::string_view text) {
  return text.substr(0, kArgumentsMark.size()) == kArgumentsMark;
}

std::optional<std::string> encodeArguments(const Arguments& arguments) {
  std::string text(kArgumentsMark);
  // An empty part is as good as any: it is the parts' counts that make them apart.
  const auto fits = [](std::string_view part) { return part.empty() || !textProblem(part); };
  if (!fits(arguments.workingDirectory)) {
    return std::nullopt;
  }
  appendCountedPart(text, arguments.workingDirectory);
  for (const std::string& argument : arguments.arguments) {
    if (!fits(argument)) {
      return std::nullopt;
    }
    appendCountedPart(text, argument);
  }
  return text;
}

std::optional<Arguments> decodeArguments(std::string_view text) {
  if (!isArgumentsText(text)) {
    return std::nullopt;
  }
  std::string_view rest = text.substr(kArgumentsMark.size());
  Arguments decoded;
  auto directory = takePart(rest);
  if (!directory) {
    return std::nullopt;
  }
  decoded.workingDirectory = std::move(*directory);
  while (!rest.empty()) {
    auto argument = takePart(rest);
    if (!argument) {
      return std::nullopt;
    }
    decoded.arguments.push_back(std::move(*argument));
  }
  return decoded;
}

}  // namespace qv::api
