// The set-text wire codec: bytes to messages and back, with nothing behind it. The rules of
// who may send what to whom (boxes, carriers, pending sends) are the transport's.
#include "platform/winsys/x11/x11_wire.h"

#include <algorithm>
#include <cstring>

#include "platform/base/utf.h"

namespace qv::winsys::x11::wire {
namespace {

// Where an inline request keeps its fields among its 20 bytes.
constexpr std::size_t kHeadReplyWindow = 0;
constexpr std::size_t kHeadSerial = 4;
constexpr std::size_t kHeadVersion = 8;
constexpr std::size_t kHeadLength = 9;
constexpr std::size_t kHeadText = 10;
static_assert(kHeadText + kInlineHeadBytes == kDataBytes);

uint32_t littleEndian(const uint8_t* at) {
  return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

void putLittleEndian(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    at[i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

uint32_t word(const Message& message, std::size_t index) {
  uint32_t value = 0;
  std::memcpy(&value, message.data.data() + 4 * index, sizeof value);
  return value;
}

Message words(Kind kind, uint32_t window, const std::array<uint32_t, 5>& values) {
  Message message{kind, 32, window, {}};
  std::memcpy(message.data.data(), values.data(), message.data.size());
  return message;
}

uint32_t wireStatus(SetTextStatus status) {
  switch (status) {
    case SetTextStatus::Processed:
      return 0;
    case SetTextStatus::Busy:
      return 1;
    case SetTextStatus::Accepted:
      return 3;
    default:
      return 2;
  }
}

SetTextStatus statusFromWire(uint32_t status) {
  switch (status) {
    case 0:
      return SetTextStatus::Processed;
    case 1:
      return SetTextStatus::Busy;
    case 2:
      return SetTextStatus::Malformed;
    default:
      // A status this sender does not know still comes from a receiver that read the
      // request; sending the text again could deliver it twice.
      return SetTextStatus::Accepted;
  }
}

Refusal refuse(Error error, uint32_t replyWindow, uint32_t box, uint32_t serial) {
  return Refusal{error, Done{replyWindow, box, SetTextStatus::Malformed, serial}};
}

Decoded decodePropertyRequest(const Message& message) {
  PropertyRequest request{message.window,   word(message, 0), word(message, 1),
                          word(message, 2), word(message, 3), word(message, 4)};
  if (request.replyWindow == 0) {
    return Refusal{Error::NoReplyWindow, std::nullopt};
  }
  if (request.version != kPropertyVersion && request.version != kUnstampedPropertyVersion) {
    return refuse(Error::Version, request.replyWindow, request.box, request.serial);
  }
  if (request.length > kMaxTextBytes) {
    return refuse(Error::TooLong, request.replyWindow, request.box, request.serial);
  }
  return request;
}

Decoded decodeInlineRequest(const Message& message) {
  const uint8_t* head = message.data.data();
  InlineRequest request{message.window,
                        littleEndian(head + kHeadReplyWindow),
                        littleEndian(head + kHeadSerial),
                        head[kHeadLength],
                        {}};
  if (request.replyWindow == 0) {
    return Refusal{Error::NoReplyWindow, std::nullopt};
  }
  if (head[kHeadVersion] != kInlineVersion) {
    return refuse(Error::Version, request.replyWindow, request.box, request.serial);
  }
  if (request.length > kInlineTextBytes) {
    return refuse(Error::TooLong, request.replyWindow, request.box, request.serial);
  }
  request.head.assign(reinterpret_cast<const char*>(head + kHeadText),
                      std::min<std::size_t>(kInlineHeadBytes, request.length));
  return request;
}

}  // namespace

std::string_view describe(Error error) {
  switch (error) {
    case Error::Format:
      return "wrong format";
    case Error::NoReplyWindow:
      return "no reply window";
    case Error::Version:
      return "unknown version";
    case Error::TooLong:
      return "longer than its form carries";
    case Error::NoCarrier:
      return "no carrier property";
    case Error::CarrierType:
      return "carrier of the wrong type";
    case Error::CarrierFormat:
      return "carrier of the wrong format";
    case Error::CarrierLength:
      return "carrier of another length than announced";
    case Error::Stamp:
      return "carrier stamped for another request";
  }
  return "unknown error";
}

Decoded decode(const Message& message) {
  switch (message.kind) {
    case Kind::Request:
      if (message.format == 8) {
        return decodeInlineRequest(message);
      }
      if (message.format == 32) {
        return decodePropertyRequest(message);
      }
      break;
    case Kind::Part:
      if (message.format == 8) {
        if (message.window == 0) {
          return Refusal{Error::NoReplyWindow, std::nullopt};
        }
        return Part{message.window, message.data};
      }
      break;
    case Kind::Withdrawal:
      if (message.format == 32) {
        if (word(message, 0) == 0) {
          return Refusal{Error::NoReplyWindow, std::nullopt};
        }
        return Withdrawal{message.window, word(message, 0), word(message, 2)};
      }
      break;
    case Kind::Done:
      if (message.format == 32) {
        if (message.window == 0) {
          return Refusal{Error::NoReplyWindow, std::nullopt};
        }
        return Done{message.window, word(message, 0), statusFromWire(word(message, 1)),
                    word(message, 2)};
      }
      break;
    case Kind::Taken:
      if (message.format == 32) {
        if (message.window == 0) {
          return Refusal{Error::NoReplyWindow, std::nullopt};
        }
        return Taken{message.window, word(message, 0), word(message, 2)};
      }
      break;
  }
  return Refusal{Error::Format, std::nullopt};
}

Message encode(const PropertyRequest& request) {
  return words(
      Kind::Request, request.box,
      {request.replyWindow, request.carrier, request.serial, request.version, request.length});
}

Message encode(const InlineRequest& request) {
  Message message{Kind::Request, 8, request.box, {}};
  uint8_t* head = message.data.data();
  putLittleEndian(head + kHeadReplyWindow, request.replyWindow);
  putLittleEndian(head + kHeadSerial, request.serial);
  head[kHeadVersion] = kInlineVersion;
  head[kHeadLength] = static_cast<uint8_t>(request.length);
  std::string_view first = std::string_view(request.head).substr(0, kInlineHeadBytes);
  std::copy(first.begin(), first.end(), head + kHeadText);
  return message;
}

Message encode(const Part& part) {
  return Message{Kind::Part, 8, part.replyWindow, part.bytes};
}

Message encode(const Withdrawal& withdrawal) {
  return words(Kind::Withdrawal, withdrawal.box,
               {withdrawal.replyWindow, 0, withdrawal.serial, kInlineVersion, 0});
}

Message encode(const Done& done) {
  return words(Kind::Done, done.replyWindow,
               {done.box, wireStatus(done.status), done.serial, 0, 0});
}

Message encode(const Taken& taken) {
  return words(Kind::Taken, taken.replyWindow, {taken.box, 0, taken.serial, 0, 0});
}

std::vector<Message> encodeInline(uint32_t box, uint32_t replyWindow, uint32_t serial,
                                  std::string_view text) {
  std::vector<Message> messages;
  messages.push_back(
      encode(InlineRequest{box, replyWindow, serial, static_cast<uint32_t>(text.size()),
                           std::string(text.substr(0, kInlineHeadBytes))}));
  for (std::size_t offset = kInlineHeadBytes; offset < text.size(); offset += kInlinePartBytes) {
    Part part{replyWindow, {}};
    std::string_view slice = text.substr(offset, kInlinePartBytes);
    std::copy(slice.begin(), slice.end(), part.bytes.begin());
    messages.push_back(encode(part));
  }
  return messages;
}

InlineText::InlineText(InlineRequest from) : request(std::move(from)) {
  bytes.reserve(request.length);
  bytes.assign(request.head, 0, std::min<std::size_t>(kInlineHeadBytes, request.length));
}

void InlineText::add(const Part& part) {
  std::size_t take = std::min(kInlinePartBytes, request.length - bytes.size());
  bytes.append(reinterpret_cast<const char*>(part.bytes.data()), take);
}

CarrierType carrierTypeOf(const PropertyRequest& request) {
  return request.version == kPropertyVersion ? CarrierType::Stamped : CarrierType::Unstamped;
}

uint32_t carrierWords(const PropertyRequest& request) {
  const std::size_t stamp = request.version == kPropertyVersion ? kStampBytes : 0;
  return static_cast<uint32_t>((request.length + stamp) / 4 + 1);
}

std::variant<Error, std::string> decodeCarrier(const PropertyRequest& request,
                                               const Carrier& carrier, Take take, bool* validUtf8) {
  const std::size_t stamp = request.version == kPropertyVersion ? kStampBytes : 0;
  if (carrier.type == CarrierType::None) {
    return Error::NoCarrier;
  }
  if (carrier.type != carrierTypeOf(request)) {
    return Error::CarrierType;
  }
  if (carrier.format != 8) {
    return Error::CarrierFormat;
  }
  if (carrier.bytesAfter != 0 || carrier.value.size() != request.length + stamp) {
    return Error::CarrierLength;
  }
  if (stamp != 0 && littleEndian(carrier.value.data()) != request.serial) {
    return Error::Stamp;
  }
  const char* text = reinterpret_cast<const char*>(carrier.value.data() + stamp);
  if (take == Take::UntilNul) {
    base::CheckedText taken = base::copyCheckedUntilNul(std::string_view(text, request.length));
    if (validUtf8 != nullptr) {
      *validUtf8 = taken.validUtf8;
    }
    return std::move(taken.text);
  }
  return std::string(text, request.length);
}

std::array<uint8_t, kStampBytes> stampOf(uint32_t serial) {
  std::array<uint8_t, kStampBytes> stamp{};
  putLittleEndian(stamp.data(), serial);
  return stamp;
}

std::vector<uint8_t> encodeCarrier(const PropertyRequest& request, std::string_view text) {
  const std::size_t stamp = request.version == kPropertyVersion ? kStampBytes : 0;
  std::vector<uint8_t> value(stamp + text.size());
  if (stamp != 0) {
    putLittleEndian(value.data(), request.serial);
  }
  std::copy(text.begin(), text.end(), value.begin() + static_cast<std::ptrdiff_t>(stamp));
  return value;
}

}  // namespace qv::winsys::x11::wire
