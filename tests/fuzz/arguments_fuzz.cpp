// What a primary makes of a text that another program sent as a command line, as a message
// that asks for an answer, or with a launch's tokens in front: any bytes are either refused or
// taken for exactly one command line (or request, or tokens and message), and the form is the
// only one that says it, so writing what was taken gives back the very text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "control/api/activation.h"
#include "control/api/arguments.h"
#include "control/api/texts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  // The mark, which the fuzzer need not find by itself, when the first byte asks for it.
  if (!text.empty() && (text[0] & 1) != 0) {
    text = std::string(qv::api::kArgumentsMark) + text.substr(1);
  }
  if (size > 1 && (text[1] & 1) != 0) {
    text = std::string(qv::api::kReplyToMark) + text.substr(2);
  }
  if (size > 2 && (text[2] & 1) != 0) {
    text = std::string(qv::api::kActivationMark) + text.substr(3);
  }
  // The tokens come first, in front of whatever else the text is.
  if (const auto activated = qv::api::parseActivation(text)) {
    const qv::api::Activation& tokens = activated->activation;
    if (activated->message.empty() || tokens.empty() || !qv::api::tokenFits(tokens.xdgToken) ||
        !qv::api::tokenFits(tokens.startupId) ||
        qv::api::withActivation(tokens, activated->message) != text) {
      std::abort();
    }
    for (const std::string& token : {tokens.xdgToken, tokens.startupId}) {
      for (const char c : token) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          std::abort();
        }
      }
    }
    text = std::string(activated->message);
  }
  if (const auto request = qv::api::parseReplyRequest(text)) {
    if (request->box == 0 || request->message.empty() ||
        qv::api::replyRequest(request->box, request->message) != text) {
      std::abort();
    }
    text = std::string(request->message);
  }
  const auto decoded = qv::api::decodeArguments(text);
  if (!decoded) {
    return 0;
  }
  const auto again = qv::api::encodeArguments(*decoded);
  if (!again || *again != text || qv::api::textProblem(text)) {
    std::abort();
  }
  return 0;
}
