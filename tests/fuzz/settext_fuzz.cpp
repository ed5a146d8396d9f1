// The set-text codec over any message another client can send (every kind, every format, any
// bytes) and any carrier the server can hand back (settext_input.h tells how an input is
// read). The decoder answers a message or a refusal and never reads past what it was given;
// what it accepts it writes back as it read it; an inline text collects exactly the bytes its
// request and parts carried; and every request the sender writes decodes to itself.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <variant>

#include "tests/fuzz/settext_input.h"

namespace {

namespace wire = qv::winsys::x11::wire;
using qv::winsys::SetTextStatus;

// Prints the label before aborting, so a crash names the broken property; the fuzzer sees the
// abort and keeps the input.
void check(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "settext_fuzz: %s\n", what);
    std::abort();
  }
}

// What is left of the input, read front to back; past the end it reads zeros.
struct Input {
  std::span<const uint8_t> bytes;
  // Never passes bytes.size(): byte() advances only while it is below the end, and rest() sets it
  // to the end. The subtraction in left() relies on this, since it would wrap otherwise.
  std::size_t at = 0;

  std::size_t left() const { return bytes.size() - at; }
  uint8_t byte() { return at < bytes.size() ? bytes[at++] : 0; }
  // Little-endian on any host: the bytes 01 02 00 00 give 0x201. An input that ends midway leaves
  // the higher bytes zero.
  uint32_t word() {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      value |= uint32_t{byte()} << (8 * i);
    }
    return value;
  }
  // Takes everything left as a view into the fuzzer's buffer, not a copy, so whatever is read
  // after it comes out as zeros.
  std::span<const uint8_t> rest() {
    std::span<const uint8_t> tail = bytes.subspan(std::min(at, bytes.size()));
    at = bytes.size();
    return tail;
  }
};

// Reads in the host's byte order, and through memcpy because the data is an array of bytes. The
// index counts words of four bytes, so index 2 starts at byte 8.
uint32_t wordOf(const wire::Message& message, std::size_t index) {
  uint32_t value = 0;
  std::memcpy(&value, message.data.data() + 4 * index, sizeof value);
  return value;
}

// A refusal without an answer passes whatever its error. One with an answer has to be addressed
// from what the message itself said, with the box equal to the window it came to.
void checkRefusal(const wire::Message& message, const wire::Refusal& refusal) {
  if (!refusal.answer) {
    return;
  }
  // Only a request is answered, only for what it says, and never to window 0.
  check(message.kind == wire::Kind::Request, "a refusal of no request is answered");
  check(refusal.error == wire::Error::Version || refusal.error == wire::Error::TooLong,
        "a refusal answered for a fault that names nobody");
  check(refusal.answer->replyWindow != 0, "a refusal answered to window 0");
  check(refusal.answer->box == message.window, "a refusal answered for another box");
  check(refusal.answer->status == SetTextStatus::Malformed, "a refusal answered as not malformed");
}

// Plays the server's side: three bytes choose type, format and bytes left over, and the rest is
// the value. The value is read last because rest() empties the input. Nothing ties it to the
// announced length, so short and long values both reach the decoder.
void checkCarrier(const wire::PropertyRequest& request, Input& input) {
  const uint8_t type = input.byte() % 4;
  const uint8_t format = input.byte();
  const uint8_t bytesAfter = input.byte();
  const std::span<const uint8_t> value = input.rest();
  const wire::Carrier carrier{static_cast<wire::CarrierType>(type), format, bytesAfter, value};
  const auto text = wire::decodeCarrier(request, carrier);
  // Strictly more than announced: a length of 8 needs at least 3 words, as 2 would end exactly at
  // the text and not show a value that runs on. The size_t factor keeps the product from being
  // computed in a narrower type.
  check(wire::carrierWords(request) * std::size_t{4} > request.length, "reads less than announced");
  if (const auto* taken = std::get_if<std::string>(&text)) {
    check(taken->size() == request.length, "a carrier's text of another length than announced");
    const std::vector<uint8_t> again = wire::encodeCarrier(request, *taken);
    // With both ends given, std::equal compares the lengths too, so a missing or extra trailing
    // byte also fails.
    check(std::equal(again.begin(), again.end(), value.begin(), value.end()),
          "a carrier does not encode back to its value");
  }
}

// Feeds parts made from the input to an InlineText and compares it with a plain concatenation of
// the same bytes. Parts keep coming after the text is whole, so add() must also leave a complete
// text within its length.
void checkInline(const wire::Message& message, const wire::InlineRequest& request, Input& input) {
  // What the messages carry, independently of the codec: the head's bytes, then each part's.
  std::string carried(reinterpret_cast<const char*>(message.data.data() + 10), 10);
  wire::InlineText text(request);
  check(text.bytes.size() <= request.length, "more bytes than announced");
  // A part costs one format byte plus its data. Stopping when less is left keeps parts from being
  // padded with zeros, and ends the loop, as byte() never fails at the end.
  while (input.left() >= 1 + wire::kDataBytes) {
    wire::Message part{wire::Kind::Part, input.byte(), request.replyWindow, {}};
    for (uint8_t& byte : part.data) {
      byte = input.byte();
    }
    const wire::Decoded decoded = wire::decode(part);
    if (const auto* taken = std::get_if<wire::Part>(&decoded)) {
      check(wire::encode(*taken) == part, "a part does not encode back to itself");
      text.add(*taken);
      carried.append(reinterpret_cast<const char*>(part.data.data()), part.data.size());
    } else {
      // Format is the one ground for refusing a part here; its data may be anything.
      check(part.format != 8, "a part of format 8 refused");
    }
    check(text.bytes.size() <= request.length, "more bytes than announced");
  }
  check(text.whole() == (text.bytes.size() == request.length), "whole before its length");
  // The head area and the last part may hold bytes beyond the announced length, so only the prefix
  // of what was carried is compared.
  check(text.bytes == carried.substr(0, text.bytes.size()), "bytes other than those carried");
  if (!text.whole()) {
    return;
  }
  // A whole text goes out again as the same request and as many parts as it needs.
  const std::vector<wire::Message> again =
      wire::encodeInline(request.box, request.replyWindow, request.serial, text.bytes);
  // The request holds 10 bytes and each part 20, rounded up: 30 bytes need (20 + 19) / 20 = 1
  // part, 31 need 2. The test for 10 or fewer keeps the unsigned subtraction from wrapping.
  const std::size_t parts = text.bytes.size() <= 10 ? 0 : (text.bytes.size() - 10 + 19) / 20;
  check(again.size() == 1 + parts, "an inline text in another number of messages");
  const wire::Decoded first = wire::decode(again.front());
  check(std::holds_alternative<wire::InlineRequest>(first) &&
            std::get<wire::InlineRequest>(first) == request,
        "an inline text's request does not decode to itself");
}

// Builds one message from the selector and the input, then holds each decoded alternative to its
// own round trip. Where the decoder drops some bytes, the comparison covers those it keeps, and a
// second decode must give an equal value.
void receive(Input& input, uint8_t selector) {
  static constexpr uint8_t kFormats[] = {8, 16, 32};
  const uint8_t formatChoice = (selector >> 2) & 3;
  wire::Message message;
  // Two bits reach only the kinds 0 to 3, so Taken has a selector bit of its own, which overrides
  // them.
  message.kind = (selector & qv::fuzz::settext::kTakenNotice) != 0
                     ? wire::Kind::Taken
                     : static_cast<wire::Kind>(selector & 3);
  // Choice 3 takes the format from the input, which moves the window and data one byte further
  // along.
  message.format = formatChoice < 3 ? kFormats[formatChoice] : input.byte();
  message.window = input.word();
  for (uint8_t& byte : message.data) {
    byte = input.byte();
  }
  const wire::Decoded decoded = wire::decode(message);
  if (const auto* refusal = std::get_if<wire::Refusal>(&decoded)) {
    checkRefusal(message, *refusal);
  } else if (const auto* request = std::get_if<wire::PropertyRequest>(&decoded)) {
    // Every byte of a property request counts: it writes back exactly as it came.
    check(wire::encode(*request) == message, "a property request does not encode back");
    checkCarrier(*request, input);
  } else if (const auto* request = std::get_if<wire::InlineRequest>(&decoded)) {
    const wire::Message again = wire::encode(*request);
    // Bytes behind a short head carry nothing and are written as zeros: with a head of 3 bytes,
    // the first 13 must match and the last 7 be zero.
    const std::size_t meaningful = 10 + request->head.size();
    check(
        again.kind == message.kind && again.format == 8 && again.window == message.window &&
            std::equal(again.data.begin(), again.data.begin() + meaningful, message.data.begin()) &&
            std::all_of(again.data.begin() + meaningful, again.data.end(),
                        [](uint8_t byte) { return byte == 0; }),
        "an inline request does not encode back");
    check(wire::decode(again) == decoded, "an inline request does not decode to itself");
    checkInline(message, *request, input);
  } else if (const auto* part = std::get_if<wire::Part>(&decoded)) {
    check(wire::encode(*part) == message, "a part does not encode back");
  } else if (const auto* withdrawal = std::get_if<wire::Withdrawal>(&decoded)) {
    const wire::Message again = wire::encode(*withdrawal);
    check(again.window == message.window && wordOf(again, 0) == wordOf(message, 0) &&
              wordOf(again, 2) == wordOf(message, 2),
          "a withdrawal does not encode back");
    check(wire::decode(again) == decoded, "a withdrawal does not decode to itself");
  } else if (const auto* done = std::get_if<wire::Done>(&decoded)) {
    const wire::Message again = wire::encode(*done);
    // Word 1 has to come back only when it is 0 to 3. A larger value may be written differently,
    // but the next check still requires the same decoded answer.
    check(again.window == message.window && wordOf(again, 0) == wordOf(message, 0) &&
              wordOf(again, 2) == wordOf(message, 2) &&
              (wordOf(message, 1) > 3 || wordOf(again, 1) == wordOf(message, 1)),
          "an answer does not encode back");
    check(wire::decode(again) == decoded, "an answer does not decode to itself");
  } else if (const auto* taken = std::get_if<wire::Taken>(&decoded)) {
    const wire::Message again = wire::encode(*taken);
    check(again.window == message.window && wordOf(again, 0) == wordOf(message, 0) &&
              wordOf(again, 2) == wordOf(message, 2),
          "a taken notice does not encode back");
    check(wire::decode(again) == decoded, "a taken notice does not decode to itself");
  }
}

// What the sender writes for a text is read back as that text, in either form.
void send(Input& input) {
  // The text is whatever follows the two windows, the serial and the flag byte, so it may be empty
  // or hold NULs and malformed UTF-8.
  const uint32_t box = input.word();
  const uint32_t replyWindow = input.word() | 1;  // a sender always has one
  const uint32_t serial = input.word();
  const bool unstamped = (input.byte() & 1) != 0;
  const std::span<const uint8_t> bytes = input.rest();
  const std::string text(bytes.begin(), bytes.end());

  const wire::PropertyRequest request{
      box,
      replyWindow,
      0x1F1,
      serial,
      unstamped ? wire::kUnstampedPropertyVersion : wire::kPropertyVersion,
      static_cast<uint32_t>(text.size())};
  const wire::Decoded decoded = wire::decode(wire::encode(request));
  check(std::holds_alternative<wire::PropertyRequest>(decoded) &&
            std::get<wire::PropertyRequest>(decoded) == request,
        "a property request does not decode to itself");
  const std::vector<uint8_t> value = wire::encodeCarrier(request, text);
  // An intact carrier, with the type the request calls for, format 8 and nothing left over, so a
  // refusal here is a failure.
  const auto read =
      wire::decodeCarrier(request, wire::Carrier{wire::carrierTypeOf(request), 8, 0, value});
  check(std::holds_alternative<std::string>(read) && std::get<std::string>(read) == text,
        "a carrier does not read back as its text");

  // Longer texts have no inline form and end with the property check.
  if (text.size() > wire::kInlineTextBytes) {
    return;
  }
  const std::vector<wire::Message> messages = wire::encodeInline(box, replyWindow, serial, text);
  const wire::Decoded first = wire::decode(messages.front());
  check(std::holds_alternative<wire::InlineRequest>(first), "an inline request refused");
  wire::InlineText assembled(std::get<wire::InlineRequest>(first));
  for (std::size_t i = 1; i < messages.size(); ++i) {
    const wire::Decoded part = wire::decode(messages[i]);
    check(std::holds_alternative<wire::Part>(part), "a part refused");
    // Checked before each part is added, so a part the text no longer needs fails. A text that
    // fits in the head must be whole with no parts.
    check(!assembled.whole(), "whole before its last part");
    assembled.add(std::get<wire::Part>(part));
  }
  check(assembled.whole() && assembled.bytes == text, "an inline text does not read back");
}

}  // namespace

// The first byte picks the direction. receive() gets it as well, since its other bits choose kind
// and format; an empty input has no such byte and is skipped.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  Input input{std::span(data, size)};
  const uint8_t selector = input.byte();
  if ((selector & qv::fuzz::settext::kTextToSend) != 0) {
    send(input);
  } else {
    receive(input, selector);
  }
  return 0;
}
