/*
 * Puts launch tokens in front of a message and takes them off again. withActivation writes the
 * mark, two counted parts and the message; parseActivation reads them back in the same order, and
 * both hold each token to tokenFits. activationFromEnvironment supplies the tokens, falling back
 * on the copies kAtStart took as the library loaded.
 */
#include "control/api/activation.h"

#include <cstdlib>

#include "control/api/texts.h"

namespace qv::api {
namespace {

const char* variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The environment as the process started, read as the library loads: before main, so before
// any toolkit has taken a variable out of it.
struct AtStart {
  std::string xdgToken = variable("XDG_ACTIVATION_TOKEN");
  std::string startupId = variable("DESKTOP_STARTUP_ID");
};
const AtStart kAtStart;

std::string fromEnvironment(const char* name, const std::string& atStart) {
  const char* value = std::getenv(name);
  // A variable that is set but empty still wins over the start-up copy; only an unset one falls
  // back to it.
  std::string token = value != nullptr ? std::string(value) : atStart;
  return tokenFits(token) ? token : std::string();
}

// Takes one token off the front of `rest`.
std::optional<std::string> takeToken(std::string_view& rest) {
  const auto token = takeCountedPart(rest);
  if (!token || !tokenFits(*token)) {
    return std::nullopt;
  }
  return std::string(*token);
}

}  // namespace

bool isActivationText(std::string_view text) {
  return text.substr(0, kActivationMark.size()) == kActivationMark;
}

bool tokenFits(std::string_view token) {
  if (token.empty()) {
    return true;
  }
  if (token.size() > kLongestToken || textProblem(token)) {
    return false;
  }
  for (const char c : token) {
    // The cast comes first because char may be signed: a UTF-8 byte such as 0xC3 would otherwise
    // be negative, fall below 0x20 and be refused.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      return false;
    }
  }
  return true;
}

std::string withActivation(const Activation& activation, std::string_view message) {
  const std::string_view xdgToken =
      tokenFits(activation.xdgToken) ? activation.xdgToken : std::string_view();
  const std::string_view startupId =
      tokenFits(activation.startupId) ? activation.startupId : std::string_view();
  if (xdgToken.empty() && startupId.empty()) {
    return std::string(message);
  }
  std::string text(kActivationMark);
  // Both parts are written even when one is empty, since the reader tells them apart by position
  // alone.
  appendCountedPart(text, xdgToken);
  appendCountedPart(text, startupId);
  text += message;
  return text;
}

std::optional<ActivatedMessage> parseActivation(std::string_view text) {
  if (!isActivationText(text)) {
    return std::nullopt;
  }
  std::string_view rest = text.substr(kActivationMark.size());
  ActivatedMessage parsed;
  auto xdgToken = takeToken(rest);
  if (!xdgToken) {
    return std::nullopt;
  }
  auto startupId = takeToken(rest);
  if (!startupId || rest.empty() || (xdgToken->empty() && startupId->empty())) {
    return std::nullopt;
  }
  parsed.activation.xdgToken = std::move(*xdgToken);
  parsed.activation.startupId = std::move(*startupId);
  // A view into `text`, not a copy: the caller must keep those bytes alive while it uses the
  // message.
  parsed.message = rest;
  return parsed;
}

Activation activationFromEnvironment() {
  return {fromEnvironment("XDG_ACTIVATION_TOKEN", kAtStart.xdgToken),
          fromEnvironment("DESKTOP_STARTUP_ID", kAtStart.startupId)};
}

}  // namespace qv::api
