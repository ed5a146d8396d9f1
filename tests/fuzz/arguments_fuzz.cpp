// What a primary makes of a text that another program sent as a command line, or as a message
// that asks for an answer: any bytes are either refused or taken for exactly one command line
// (or request), and the form is the only one that says it, so writing what was taken gives
// back the very text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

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
