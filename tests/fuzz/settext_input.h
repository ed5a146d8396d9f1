// How the set-text fuzzer reads its input, and how the seed writer composes one. The first
// byte chooses what the rest is:
//   bits 0-1  the message kind (request, part, withdrawal, done)
//   bits 2-3  its format: 8, 16, 32, or (3) the byte that follows
//   bit 4     a text to send instead of a message to receive
//   bit 5     the message is a TAKEN notice, whatever bits 0-1 say
// A message: its window (4 bytes, little-endian), its 20 data bytes, then what follows it:
// after an inline request the parts (each a format byte and 20 data bytes), after a property
// request its carrier (a type byte: none, stamped, unstamped, other; a format byte; a byte of
// bytes left on the server; the value).
// A text to send: box, reply window and serial (4 bytes each, little-endian), a byte whose
// bit 0 asks for the unstamped property form, then the text.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/winsys/x11/x11_wire.h"

namespace qv::fuzz::settext {

namespace wire = qv::winsys::x11::wire;

inline constexpr uint8_t kTextToSend = 0x10;
inline constexpr uint8_t kTakenNotice = 0x20;

inline void putWord(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    out.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }
}

// An input that hands the fuzzer this message as the server would.
inline std::vector<uint8_t> messageInput(const wire::Message& message) {
  std::vector<uint8_t> out;
  const uint8_t format = message.format == 8    ? 0
                         : message.format == 16 ? 1
                         : message.format == 32 ? 2
                                                : 3;
  const uint8_t kind =
      message.kind == wire::Kind::Taken ? kTakenNotice : static_cast<uint8_t>(message.kind);
  out.push_back(static_cast<uint8_t>(kind | format << 2));
  if (format == 3) {
    out.push_back(message.format);
  }
  putWord(out, message.window);
  out.insert(out.end(), message.data.begin(), message.data.end());
  return out;
}

// The same, with the inline text's parts behind its request.
inline std::vector<uint8_t> inlineInput(const std::vector<wire::Message>& messages) {
  std::vector<uint8_t> out = messageInput(messages.front());
  for (std::size_t i = 1; i < messages.size(); ++i) {
    out.push_back(messages[i].format);
    out.insert(out.end(), messages[i].data.begin(), messages[i].data.end());
  }
  return out;
}

// A property request with its carrier as the server answers the receiver's read.
inline std::vector<uint8_t> propertyInput(const wire::PropertyRequest& request,
                                          const std::vector<uint8_t>& value) {
  std::vector<uint8_t> out = messageInput(wire::encode(request));
  out.push_back(static_cast<uint8_t>(wire::carrierTypeOf(request)));
  out.push_back(8);
  out.push_back(0);
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

inline std::vector<uint8_t> textInput(uint32_t box, uint32_t replyWindow, uint32_t serial,
                                      bool unstamped, std::string_view text) {
  std::vector<uint8_t> out{kTextToSend};
  putWord(out, box);
  putWord(out, replyWindow);
  putWord(out, serial);
  out.push_back(unstamped ? 1 : 0);
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

// The seed corpus: what this implementation's sender writes for real texts (an
// acknowledgement request among them), and what its receiver answers.
inline std::vector<std::pair<std::string, std::vector<uint8_t>>> seeds() {
  constexpr uint32_t kBox = 0x00C00005;
  constexpr uint32_t kReply = 0x00A00003;
  constexpr uint32_t kCarrier = 0x1F1;
  std::string longest(wire::kInlineTextBytes, 'q');
  std::string ack =
      "\xC2\xA7"
      "ACK_REQUEST:Quorvane1:00A00003";
  std::string page;
  for (int i = 0; i < 12; ++i) {
    page +=
        "Gr\xC3\xBC\xC3\x9F"
        "e, line " +
        std::to_string(i) + ".\n";
  }
  const wire::PropertyRequest stamped{
      kBox, kReply, kCarrier, 7, wire::kPropertyVersion, static_cast<uint32_t>(page.size())};
  const wire::PropertyRequest unstamped{kBox,
                                        kReply,
                                        kCarrier + 1,
                                        8,
                                        wire::kUnstampedPropertyVersion,
                                        static_cast<uint32_t>(page.size())};
  return {
      {"inline_empty.bin", inlineInput(wire::encodeInline(kBox, kReply, 1, ""))},
      {"inline_short.bin", inlineInput(wire::encodeInline(kBox, kReply, 2, "hello"))},
      {"inline_ack.bin", inlineInput(wire::encodeInline(kBox, kReply, 3, ack))},
      {"inline_longest.bin", inlineInput(wire::encodeInline(kBox, kReply, 4, longest))},
      {"property_stamped.bin", propertyInput(stamped, wire::encodeCarrier(stamped, page))},
      {"property_unstamped.bin", propertyInput(unstamped, wire::encodeCarrier(unstamped, page))},
      {"part.bin", messageInput(wire::encodeInline(kBox, kReply, 5, ack)[1])},
      {"withdrawal.bin", messageInput(wire::encode(wire::Withdrawal{kBox, kReply, 4}))},
      {"done_processed.bin", messageInput(wire::encode(wire::Done{
                                 kReply, kBox, qv::winsys::SetTextStatus::Processed, 2}))},
      {"done_accepted.bin", messageInput(wire::encode(
                                wire::Done{kReply, kBox, qv::winsys::SetTextStatus::Accepted, 3}))},
      {"taken.bin", messageInput(wire::encode(wire::Taken{kReply, kBox, 4}))},
      {"send_short.bin", textInput(kBox, kReply, 9, false, ack)},
      {"send_long.bin", textInput(kBox, kReply, 10, true, page)},
  };
}

}  // namespace qv::fuzz::settext
