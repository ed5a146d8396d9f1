#include "control/api/texts.h"

namespace qv::api {
namespace {

constexpr std::string_view kReplyPrefix = "ACK_RECIEVED:";
constexpr std::string_view kSection = "\xC2\xA7";  // U+00A7, the acknowledgement's first mark

bool isContinuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// Compares ASCII letters regardless of their case, as the control's prefix test does.
bool startsWithAsciiFolded(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) {
    return false;
  }
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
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

bool isValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    char32_t c = 0;
    char32_t least = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1, c = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, c = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, c = lead & 0x07, least = 0x10000;
    } else {
      return false;
    }
    if (i + extra >= text.size()) {
      return false;
    }
    for (std::size_t j = 1; j <= extra; ++j) {
      const auto next = static_cast<unsigned char>(text[i + j]);
      if (!isContinuation(next)) {
        return false;
      }
      c = (c << 6) | (next & 0x3F);
    }
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

std::size_t characterCount(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) {
    count += isContinuation(static_cast<unsigned char>(c)) ? 0 : 1;
  }
  return count;
}

std::optional<std::string> textProblem(std::string_view text) {
  if (text.empty()) {
    return "the text is empty";
  }
  if (text.find('\0') != std::string_view::npos) {
    return "the text holds a NUL, which would end it in transit";
  }
  if (!isValidUtf8(text)) {
    return "the text is not valid UTF-8";
  }
  return std::nullopt;
}

std::optional<std::string> nameProblem(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) {
    return "the name holds a NUL";
  }
  if (!isValidUtf8(name)) {
    return "the name is not valid UTF-8";
  }
  const std::size_t length = characterCount(name);
  if (length == 0 || length > kLongestName) {
    return "the name \"" + std::string(name) + "\" is " + std::to_string(length) +
           " characters long; peers find names of 1 to 64 characters";
  }
  return std::nullopt;
}

AckParty parseAckParty(std::string_view text) {
  constexpr std::size_t kDigits = 8;
  if (text.size() > kDigits && text[text.size() - kDigits - 1] == ':') {
    std::uint32_t window = 0;
    bool digits = true;
    for (char c : text.substr(text.size() - kDigits)) {
      const int value = hexValue(c);
      digits = digits && value >= 0;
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
  if (parseAckParty(party).window == 0) {
    return std::nullopt;
  }
  return party;
}

bool isAckTraffic(std::string_view text) {
  if (text.substr(0, kSection.size()) != kSection) {
    return false;
  }
  const std::string_view rest = text.substr(kSection.size());
  return startsWithAsciiFolded(rest, "ACK_REQUEST:") || startsWithAsciiFolded(rest, kReplyPrefix);
}

std::uint64_t fnv1a64(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

}  // namespace qv::api
