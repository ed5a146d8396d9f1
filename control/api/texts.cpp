#include "control/api/texts.h"

#include <algorithm>

#include "platform/base/utf.h"

namespace qv::api {
namespace {

constexpr std::string_view kReplyPrefix = "ACK_RECIEVED:";
constexpr std::string_view kSection = "\xC2\xA7";  // U+00A7, the acknowledgement's first mark

// Compares ASCII letters regardless of their case, as the control's prefix test does.
bool startsWithAsciiFolded(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) {
    return false;
  }
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    // Only the text is folded, so the prefix must be given in capitals.
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
    if (c != prefix[i]) {
      return false;
    }
  }
  return true;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  return -1;
}

}  // namespace

std::optional<std::string> textProblem(std::string_view text) {
  if (text.empty()) {
    return "the text is empty";
  }
  // A NUL is told first wherever it is: it would cut the text, whatever comes before it.
  const base::TextScan scan = base::scanText(text);
  if (scan.nul != std::string_view::npos) {
    return "the text holds a NUL, which would end it in transit";
  }
  if (!scan.validUtf8) {
    return "the text is not valid UTF-8";
  }
  return std::nullopt;
}

std::optional<std::string> nameProblem(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) {
    return "the name holds a NUL";
  }
  if (!base::isValidUtf8(name)) {
    return "the name is not valid UTF-8";
  }
  const std::size_t length = base::characterCount(name);
  if (length == 0 || length > kLongestName) {
    return "the name \"" + std::string(name) + "\" is " + std::to_string(length) +
           " characters long; peers find names of 1 to 64 characters";
  }
  return std::nullopt;
}

AckParty parseAckParty(std::string_view text) {
  constexpr std::size_t kDigits = 8;
  // The colon is looked for at a fixed place from the end, so a name may hold colons itself:
  // "a:b:0000001F" gives the name "a:b" and window 31.
  if (text.size() > kDigits && text[text.size() - kDigits - 1] == ':') {
    std::uint32_t window = 0;
    bool digits = true;
    for (char c : text.substr(text.size() - kDigits)) {
      const int value = hexValue(c);
      digits = digits && value >= 0;
      // Eight shifts of four bits fill the 32-bit value exactly. A bad digit adds zero here, and
      // the result is then discarded through the flag.
      window = (window << 4) | static_cast<std::uint32_t>(value < 0 ? 0 : value);
    }
    if (digits) {
      return {std::string(text.substr(0, text.size() - kDigits - 1)), window};
    }
  }
  return {std::string(text), 0};
}

std::optional<std::string_view> ackReplyParty(std::string_view text) {
  if (!startsWithAsciiFolded(text, kReplyPrefix)) {
    return std::nullopt;
  }
  const std::string_view party = text.substr(kReplyPrefix.size());
  // Zero stands for malformed digits and also for a literal "00000000"; neither counts as a reply.
  if (parseAckParty(party).window == 0) {
    return std::nullopt;
  }
  // A view into the caller's text, valid only as long as that text is.
  return party;
}

bool isAckTraffic(std::string_view text) {
  // substr shortens rather than throws on a text under two bytes, so short texts simply compare
  // unequal.
  if (text.substr(0, kSection.size()) != kSection) {
    return false;
  }
  const std::string_view rest = text.substr(kSection.size());
  return startsWithAsciiFolded(rest, "ACK_REQUEST:") || startsWithAsciiFolded(rest, kReplyPrefix);
}

void appendCountedPart(std::string& text, std::string_view part) {
  text += std::to_string(part.size());
  text += ':';
  text += part;
}

std::optional<std::string_view> takeCountedPart(std::string_view& rest) {
  // A count longer than this cannot be one a display text holds; refusing it keeps the sum
  // from overflowing.
  constexpr std::size_t kMostCountDigits = 9;
  const std::size_t colon = rest.find(':');
  if (colon == 0 || colon == std::string_view::npos || colon > kMostCountDigits ||
      (colon > 1 && rest[0] == '0')) {
    return std::nullopt;
  }
  std::size_t count = 0;
  for (std::size_t i = 0; i < colon; ++i) {
    if (rest[i] < '0' || rest[i] > '9') {
      return std::nullopt;
    }
    count = count * 10 + static_cast<std::size_t>(rest[i] - '0');
  }
  if (count > rest.size() - colon - 1) {
    return std::nullopt;
  }
  const std::string_view part = rest.substr(colon + 1, count);
  rest.remove_prefix(colon + 1 + count);
  return part;
}

}  // namespace qv::api
