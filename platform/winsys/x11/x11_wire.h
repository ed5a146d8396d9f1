// The set-text wire codec (docs/protocol.md, section 2): our ClientMessages and the contents of a
// carrier property as bytes, decoded into requests, parts, withdrawals and answers, and encoded
// from them. It holds no connection and knows no atom: the transport maps types first.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/winsys/window_system.h"

namespace qv::winsys::x11::wire {

// The version names the form of a request: the text in a property, or inside the request and
// the parts that follow it. A property of version 3 begins with the serial of the request it
// belongs to, so a request that comes late never takes a later text of its sender; version 1
// (without it) is still read for senders that came before.
inline constexpr uint32_t kUnstampedPropertyVersion = 1;
inline constexpr uint32_t kInlineVersion = 2;
inline constexpr uint32_t kPropertyVersion = 3;

inline constexpr std::size_t kDataBytes = 20;
// Texts up to this long travel inside the request's messages, sparing the receiver the round
// trip of reading a property: the first bytes beside the request's fields, then each part
// message this many more.
inline constexpr std::size_t kInlineTextBytes = 200;
inline constexpr std::size_t kInlineHeadBytes = 10;
inline constexpr std::size_t kInlinePartBytes = kDataBytes;
static_assert(kInlineTextBytes <= 255, "an inline request tells its length in one byte");
inline constexpr std::size_t kStampBytes = 4;

// What the transport made of a ClientMessage's type atom.
enum class Kind : uint8_t { Request, Part, Withdrawal, Done, Taken };

// A ClientMessage of ours without its type: its kind, format, window field and data. The words
// of a format-32 message are in this client's byte order, as xcb hands them over and takes them
// (the server swaps them for a client of the other order); those inside a format-8 message are
// little-endian, since the server swaps no byte of it.
struct Message {
  Kind kind = Kind::Request;
  uint8_t format = 0;
  uint32_t window = 0;
  std::array<uint8_t, kDataBytes> data{};
  bool operator==(const Message&) const = default;
};

// A request whose text waits in the carrier property `carrier` on the sender's reply window.
struct PropertyRequest {
  uint32_t box = 0;
  uint32_t replyWindow = 0;
  uint32_t carrier = 0;
  uint32_t serial = 0;
  uint32_t version = kPropertyVersion;  // or kUnstampedPropertyVersion
  uint32_t length = 0;                  // of the text, without the stamp
  bool operator==(const PropertyRequest&) const = default;
};

// A request that carries its text's first bytes (min(10, length) of them); parts bring the rest.
struct InlineRequest {
  uint32_t box = 0;
  uint32_t replyWindow = 0;
  uint32_t serial = 0;
  uint32_t length = 0;
  std::string head;
  bool operator==(const InlineRequest&) const = default;
};

// The next 20 bytes of the inline text its reply window's sender is sending.
struct Part {
  uint32_t replyWindow = 0;
  std::array<uint8_t, kInlinePartBytes> bytes{};
  bool operator==(const Part&) const = default;
};

// An inline request its sender stopped waiting for.
struct Withdrawal {
  uint32_t box = 0;
  uint32_t replyWindow = 0;
  uint32_t serial = 0;
  bool operator==(const Withdrawal&) const = default;
};

// The answer to a request, sent to its reply window. Only the four answers travel:
// Processed, Busy, Malformed and Accepted; any other status is sent as Malformed, and a status
// word a receiver sends that this sender does not know reads as Accepted.
struct Done {
  uint32_t replyWindow = 0;
  uint32_t box = 0;
  SetTextStatus status = SetTextStatus::Processed;
  uint32_t serial = 0;
  bool operator==(const Done&) const = default;
};

// Sent to the reply window when the receiver has taken an inline text, before its handling
// begins: from then on the text will be handled (or already is), so its sender may answer
// Accepted at its bound instead of withdrawing it. A property text needs no such message: the
// carrier's deletion tells the same.
struct Taken {
  uint32_t replyWindow = 0;
  uint32_t box = 0;
  uint32_t serial = 0;
  bool operator==(const Taken&) const = default;
};

enum class Error : uint8_t {
  // Dropped without an answer: nothing in the message can be trusted to name a sender.
  Format,         // a format its kind never has (requests: 8 or 32; parts: 8; others: 32)
  NoReplyWindow,  // names reply window 0
  // Answered Malformed.
  Version,  // not the version of the request's form
  TooLong,  // announces more than its form carries
  // Of a carrier property; the request is answered Malformed and the carrier left alone.
  NoCarrier,      // the property is not there
  CarrierType,    // of another type than the version's
  CarrierFormat,  // not of format 8
  CarrierLength,  // of another length than announced
  Stamp,          // stamped with another request's serial
};

// A name for messages and test output: "wrong format", "stamp of another request"...
std::string_view describe(Error error);

// A message that does not hold up, and the answer it is owed, when it names whom to answer.
struct Refusal {
  Error error = Error::Format;
  std::optional<Done> answer;
  bool operator==(const Refusal&) const = default;
};

using Decoded =
    std::variant<Refusal, PropertyRequest, InlineRequest, Part, Withdrawal, Done, Taken>;

// Reads one message. Whether its window is a box of ours, and its carrier one of our atoms, is
// for the transport to tell; everything the bytes alone can tell is told here.
Decoded decode(const Message& message);

// Encoders of the same messages: decode(encode(x)) == x for every x the sender writes.
Message encode(const PropertyRequest& request);
Message encode(const InlineRequest& request);
Message encode(const Part& part);
Message encode(const Withdrawal& withdrawal);
Message encode(const Done& done);
Message encode(const Taken& taken);

// The messages of an inline text of at most kInlineTextBytes: its request, then
// ceil((length - 10) / 20) parts, in the order they are sent.
std::vector<Message> encodeInline(uint32_t box, uint32_t replyWindow, uint32_t serial,
                                  std::string_view text);

// An inline text being put together from its request and its parts.
struct InlineText {
  explicit InlineText(InlineRequest from);
  // Takes the bytes of the part that the text still misses (none once it is whole).
  void add(const Part& part);
  bool whole() const { return bytes.size() == request.length; }

  InlineRequest request;
  std::string bytes;
};

// What the property's type atom is, as the transport maps it.
enum class CarrierType : uint8_t { None, Stamped, Unstamped, Other };

// A carrier property as the server answered the receiver's read of it.
struct Carrier {
  CarrierType type = CarrierType::None;
  uint8_t format = 0;
  uint32_t bytesAfter = 0;
  std::span<const uint8_t> value;
};

// The type a request's carrier must have, and how many 32-bit units to read of it: one more
// than announced, so a longer property shows up as bytes left over.
CarrierType carrierTypeOf(const PropertyRequest& request);
uint32_t carrierWords(const PropertyRequest& request);

// How much of a carrier's text to take: all of it, NULs included, or what comes before its
// first NUL, where a text ends.
enum class Take { Whole, UntilNul };
// The text a carrier holds for its request, or why it holds none. Taken until its NUL, the text
// is checked as UTF-8 in the same pass, and `validUtf8`, where given, says how that came out.
std::variant<Error, std::string> decodeCarrier(const PropertyRequest& request,
                                               const Carrier& carrier, Take take = Take::Whole,
                                               bool* validUtf8 = nullptr);
// A carrier's value for a request and its text: in version 3 the serial as four little-endian
// bytes, then the text; in version 1 the text alone.
std::array<uint8_t, kStampBytes> stampOf(uint32_t serial);
std::vector<uint8_t> encodeCarrier(const PropertyRequest& request, std::string_view text);

}  // namespace qv::winsys::x11::wire
