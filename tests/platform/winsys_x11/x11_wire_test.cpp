// The set-text wire codec without a server: what each malformed message or carrier is refused
// for and whom it is answered to, the bytes the protocol fixes, and the round trips between
// the encoders and the decoders.
#include "platform/winsys/x11/x11_wire.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

namespace qv::winsys::x11::wire {
namespace {

// These ids differ from one another, so a codec that puts one in the place of another fails a
// comparison. No server is asked about them.
constexpr uint32_t kBox = 0x00C00005;
constexpr uint32_t kReply = 0x00A00003;
constexpr uint32_t kCarrier = 0x1F1;

// A format-32 message: its words in this client's byte order, as xcb hands them over.
Message words(Kind kind, uint32_t window, std::array<uint32_t, 5> values) {
  // The empty braces zero the payload, and the format is fixed at 32. Rows that need a wrong
  // format change it afterwards through withFormat.
  Message message{kind, 32, window, {}};
  // Five 32-bit words fill the 20 payload bytes exactly. Copying their memory keeps the host's
  // byte order, so these rows hold on a machine of either order, unlike the inline form, whose
  // bytes are placed one by one.
  std::memcpy(message.data.data(), values.data(), message.data.size());
  return message;
}

// A format-8 message from its bytes, the rest zero.
Message bytes(Kind kind, uint32_t window, std::vector<uint8_t> values) {
  Message message{kind, 8, window, {}};
  // Nothing bounds this copy, so a caller must pass at most 20 bytes. The longest input here is
  // the ten-byte head from inlineHead.
  std::copy(values.begin(), values.end(), message.data.begin());
  return message;
}

// An inline request's head: reply window and serial little-endian, version, length.
std::vector<uint8_t> inlineHead(uint32_t reply, uint32_t serial, uint8_t version, uint8_t length) {
  std::vector<uint8_t> head;
  for (uint32_t value : {reply, serial}) {
    for (int i = 0; i < 4; ++i) {
      // Shifting takes the lowest byte first whatever the host's order: serial 77 gives 4D 00 00
      // 00. The reply window lands in bytes 0 to 3, the serial in 4 to 7, the version in 8 and the
      // length in 9.
      head.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
  }
  head.push_back(version);
  head.push_back(length);
  return head;
}

// Takes the message by value, so a shared constant such as kPropertyRequest stays as it was. Only
// the format changes; the payload bytes are not laid out anew.
Message withFormat(Message message, uint8_t format) {
  message.format = format;
  return message;
}

// The answer expected wherever a refusal names a sender: it goes to kReply, tells of kBox and
// repeats the request's serial. Rows that expect it must therefore use those windows and serial
// 77.
const Done kAnswered{kReply, kBox, SetTextStatus::Malformed, 77};

// One message with one expected refusal. The name becomes part of the test's name, so it must be
// unique in the table and hold only letters, digits and underscores.
struct MalformedMessage {
  const char* name;
  Message message;
  Error error;
  // A row that leaves this out still checks something: that the refusal carries no answer at all.
  std::optional<Done> answer = std::nullopt;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the row type's namespace.
// Without it a failure would print the row as raw bytes.
void PrintTo(const MalformedMessage& row, std::ostream* out) {
  *out << row.name;
}

class MalformedMessages : public ::testing::TestWithParam<MalformedMessage> {};

TEST_P(MalformedMessages, AreRefusedForWhatIsWrongAndAnsweredOnlyWhereTheyNameASender) {
  const MalformedMessage& row = GetParam();
  const Decoded decoded = decode(row.message);
  // This must be an ASSERT: if decode accepted the message, the std::get below would throw instead
  // of reporting which alternative came out.
  ASSERT_TRUE(std::holds_alternative<Refusal>(decoded))
      << "decoded as alternative " << decoded.index();
  const Refusal& refusal = std::get<Refusal>(decoded);
  EXPECT_EQ(refusal.error, row.error) << describe(refusal.error);
  // Compares the optionals whole, so an answer where none is due fails just as a missing or
  // differing one does.
  EXPECT_EQ(refusal.answer, row.answer);
}

// A property request with nothing wrong in it. The wrong-format rows start from it, so the format
// is the one thing decode can object to.
const Message kPropertyRequest =
    words(Kind::Request, kBox, {kReply, kCarrier, 77, kPropertyVersion, 5});
const Message kInlineRequest = bytes(Kind::Request, kBox, inlineHead(kReply, 77, 2, 3));

// Apart from the row on precedence, each row aims at one rule. Limits are tested at the first
// value past them and at the largest the field can hold: kMaxTextBytes + 1 and 0xFFFFFFFF for a
// 32-bit length, 201 and 255 for the inline length byte. The InlineTexts cases below show that 200
// still passes.
INSTANTIATE_TEST_SUITE_P(
    Rows, MalformedMessages,
    ::testing::Values(
        // Nobody's request: another format holds no reply window to answer.
        MalformedMessage{"RequestOfFormat16", withFormat(kPropertyRequest, 16), Error::Format},
        MalformedMessage{"RequestOfFormat0", withFormat(kPropertyRequest, 0), Error::Format},
        MalformedMessage{"PropertyRequestWithoutReplyWindow",
                         words(Kind::Request, kBox, {0, kCarrier, 77, kPropertyVersion, 5}),
                         Error::NoReplyWindow},
        MalformedMessage{"InlineRequestWithoutReplyWindow",
                         bytes(Kind::Request, kBox, inlineHead(0, 77, 2, 3)), Error::NoReplyWindow},
        // Nothing to answer comes before a wrong version.
        MalformedMessage{"WithoutReplyWindowAndOfAnUnknownVersion",
                         words(Kind::Request, kBox, {0, kCarrier, 77, 9, 5}), Error::NoReplyWindow},
        // The version must be that of the form the format says.
        MalformedMessage{"PropertyRequestOfTheInlineVersion",
                         words(Kind::Request, kBox, {kReply, kCarrier, 77, kInlineVersion, 5}),
                         Error::Version, kAnswered},
        MalformedMessage{"PropertyRequestOfVersion0",
                         words(Kind::Request, kBox, {kReply, kCarrier, 77, 0, 5}), Error::Version,
                         kAnswered},
        MalformedMessage{"PropertyRequestOfVersion4",
                         words(Kind::Request, kBox, {kReply, kCarrier, 77, 4, 5}), Error::Version,
                         kAnswered},
        MalformedMessage{"InlineRequestOfThePropertyVersion",
                         bytes(Kind::Request, kBox, inlineHead(kReply, 77, 3, 3)), Error::Version,
                         kAnswered},
        MalformedMessage{"InlineRequestOfTheUnstampedVersion",
                         bytes(Kind::Request, kBox, inlineHead(kReply, 77, 1, 3)), Error::Version,
                         kAnswered},
        MalformedMessage{"PropertyRequestOverTheLimit",
                         words(Kind::Request, kBox,
                               {kReply, kCarrier, 77, kPropertyVersion,
                                static_cast<uint32_t>(kMaxTextBytes + 1)}),
                         Error::TooLong, kAnswered},
        MalformedMessage{"PropertyRequestOfTheLargestLength",
                         words(Kind::Request, kBox,
                               {kReply, kCarrier, 77, kUnstampedPropertyVersion, 0xFFFFFFFF}),
                         Error::TooLong, kAnswered},
        MalformedMessage{"InlineRequestOverTheLimit",
                         bytes(Kind::Request, kBox, inlineHead(kReply, 77, 2, 201)), Error::TooLong,
                         kAnswered},
        MalformedMessage{"InlineRequestOfTheLargestLength",
                         bytes(Kind::Request, kBox, inlineHead(kReply, 77, 2, 255)), Error::TooLong,
                         kAnswered},
        // Parts, withdrawals and answers are never answered.
        MalformedMessage{"PartOfFormat32", words(Kind::Part, kReply, {1, 2, 3, 4, 5}),
                         Error::Format},
        MalformedMessage{"PartOfFormat16", withFormat(bytes(Kind::Part, kReply, {1, 2}), 16),
                         Error::Format},
        MalformedMessage{"PartWithoutReplyWindow", bytes(Kind::Part, 0, {1, 2}),
                         Error::NoReplyWindow},
        MalformedMessage{"WithdrawalOfFormat8",
                         bytes(Kind::Withdrawal, kBox, inlineHead(kReply, 77, 2, 0)),
                         Error::Format},
        MalformedMessage{"WithdrawalWithoutReplyWindow",
                         words(Kind::Withdrawal, kBox, {0, 0, 77, 2, 0}), Error::NoReplyWindow},
        MalformedMessage{"DoneOfFormat8", bytes(Kind::Done, kReply, {5, 0, 0, 0, 0}),
                         Error::Format},
        MalformedMessage{"DoneOnNoWindow", words(Kind::Done, 0, {kBox, 0, 77, 0, 0}),
                         Error::NoReplyWindow},
        MalformedMessage{"TakenOfFormat8", bytes(Kind::Taken, kReply, {5, 0, 0, 0, 0}),
                         Error::Format},
        MalformedMessage{"TakenOfFormat16",
                         withFormat(words(Kind::Taken, kReply, {kBox, 0, 77, 0, 0}), 16),
                         Error::Format},
        MalformedMessage{"TakenOnNoWindow", words(Kind::Taken, 0, {kBox, 0, 77, 0, 0}),
                         Error::NoReplyWindow}),
    [](const auto& info) { return std::string(info.param.name); });

// The version and length describe the request, while the type, value, format and bytesAfter
// describe what was read from the carrier. The test builds both sides from one row and lets
// decodeCarrier find the disagreement.
struct MalformedCarrier {
  const char* name;
  uint32_t version;
  uint32_t length;
  CarrierType type;
  std::vector<uint8_t> value;
  Error error;
  // The last two fields default to a carrier of bytes that was read to its end, so only the rows
  // about format or leftover bytes spell them out.
  uint8_t format = 8;
  uint32_t bytesAfter = 0;
};

void PrintTo(const MalformedCarrier& row, std::ostream* out) {
  *out << row.name;
}

// The value of a stamped carrier: the serial little-endian, then the text.
std::vector<uint8_t> stamped(uint32_t serial, const std::string& text) {
  std::string value(4, '\0');
  for (int i = 0; i < 4; ++i) {
    // Serial 77 becomes 4D 00 00 00. The row for the other byte order passes 0x4D000000, which
    // this loop writes as 00 00 00 4D, just what a big-endian writer would have made of 77.
    value[i] = static_cast<char>(serial >> (8 * i));
  }
  value += text;
  // With two iterators the braces choose the vector's range constructor, not a list of two bytes.
  // Each char converts to uint8_t modulo 256, so bytes above 7F keep their bits.
  return {value.begin(), value.end()};
}

// The value of an unstamped carrier: the text alone, with neither a serial nor a closing NUL.
std::vector<uint8_t> plain(const std::string& text) {
  return {text.begin(), text.end()};
}

class MalformedCarriers : public ::testing::TestWithParam<MalformedCarrier> {};

TEST_P(MalformedCarriers, HoldNoTextForTheirRequest) {
  const MalformedCarrier& row = GetParam();
  // The serial is 77 in every row, so a value from stamped(77, ...) bears the right stamp, and one
  // made with 76 stands for a carrier left by another request.
  const PropertyRequest request{kBox, kReply, kCarrier, 77, row.version, row.length};
  const auto text =
      decodeCarrier(request, Carrier{row.type, row.format, row.bytesAfter, row.value});
  // The streamed std::get runs only when the assertion fails, which is when the variant does hold
  // a string. It then shows the text that was wrongly accepted.
  ASSERT_TRUE(std::holds_alternative<Error>(text)) << std::get<std::string>(text);
  EXPECT_EQ(std::get<Error>(text), row.error) << describe(std::get<Error>(text));
}

// The announced length counts the text without its stamp: "hello" stamped is 9 bytes, while a
// request for 6 needs 10 and one for 4 needs 8. The format rows keep their lengths right, 8 plain
// bytes for 8 and 4 + 4 stamped bytes for 4, so that only the format can be refused. The two-byte
// value is shorter than the stamp, where an unsigned size minus 4 would wrap.
INSTANTIATE_TEST_SUITE_P(
    Rows, MalformedCarriers,
    ::testing::Values(
        MalformedCarrier{"Missing", kPropertyVersion, 5, CarrierType::None, {}, Error::NoCarrier},
        MalformedCarrier{"UnstampedForAStampedRequest", kPropertyVersion, 5, CarrierType::Unstamped,
                         plain("hello"), Error::CarrierType},
        MalformedCarrier{"StampedForAnUnstampedRequest", kUnstampedPropertyVersion, 5,
                         CarrierType::Stamped, stamped(77, "hello"), Error::CarrierType},
        MalformedCarrier{"OfAnotherType", kUnstampedPropertyVersion, 5, CarrierType::Other,
                         plain("hello"), Error::CarrierType},
        MalformedCarrier{"OfFormat32", kUnstampedPropertyVersion, 8, CarrierType::Unstamped,
                         plain("hello..."), Error::CarrierFormat, 32},
        MalformedCarrier{"OfFormat16", kPropertyVersion, 4, CarrierType::Stamped,
                         stamped(77, "hell"), Error::CarrierFormat, 16},
        MalformedCarrier{"ShorterThanAnnounced", kUnstampedPropertyVersion, 6,
                         CarrierType::Unstamped, plain("hello"), Error::CarrierLength},
        MalformedCarrier{"LongerThanAnnounced", kUnstampedPropertyVersion, 4,
                         CarrierType::Unstamped, plain("hello"), Error::CarrierLength},
        MalformedCarrier{"WithBytesLeftOnTheServer", kUnstampedPropertyVersion, 5,
                         CarrierType::Unstamped, plain("hello"), Error::CarrierLength, 8, 4},
        MalformedCarrier{"StampedShorterThanAnnounced", kPropertyVersion, 6, CarrierType::Stamped,
                         stamped(77, "hello"), Error::CarrierLength},
        MalformedCarrier{"StampedLongerThanAnnounced", kPropertyVersion, 4, CarrierType::Stamped,
                         stamped(77, "hello"), Error::CarrierLength},
        // Too short to hold the stamp at all: no byte past its end is read as one.
        MalformedCarrier{"ShorterThanItsStamp",
                         kPropertyVersion,
                         0,
                         CarrierType::Stamped,
                         {77, 0},
                         Error::CarrierLength},
        MalformedCarrier{"StampedTextWithoutItsStamp", kPropertyVersion, 5, CarrierType::Stamped,
                         plain("hello"), Error::CarrierLength},
        MalformedCarrier{"StampOfAnotherRequest", kPropertyVersion, 5, CarrierType::Stamped,
                         stamped(76, "hello"), Error::Stamp},
        MalformedCarrier{"StampInTheOtherByteOrder", kPropertyVersion, 5, CarrierType::Stamped,
                         stamped(0x4D000000, "hello"), Error::Stamp}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WireCarrier, GivesTheWholeTextOfItsOwnRequestNulsIncluded) {
  // The explicit size keeps the NUL and what follows it; built from the literal alone the string
  // would end after "ab".
  const std::string text("ab\0cd", 5);
  for (uint32_t version : {kPropertyVersion, kUnstampedPropertyVersion}) {
    const PropertyRequest request{kBox, kReply, kCarrier, 0xFFFFFFFE, version, 5};
    const std::vector<uint8_t> value = encodeCarrier(request, text);
    // The stamped form is 4 bytes of serial and 5 of text; the unstamped form is the 5 bytes of
    // text.
    EXPECT_EQ(value.size(), version == kPropertyVersion ? 9u : 5u);
    // No Take is passed here, and the default keeps the text beyond its NUL. The carrier type
    // comes from the request's version, so each form is read back as the type it was written for.
    const auto read = decodeCarrier(request, Carrier{carrierTypeOf(request), 8, 0, value});
    ASSERT_TRUE(std::holds_alternative<std::string>(read)) << version;
    EXPECT_EQ(std::get<std::string>(read), text) << version;
    // One unit more than the value needs, so that a longer carrier shows as bytes left over.
    EXPECT_EQ(carrierWords(request) * 4, value.size() / 4 * 4 + 4) << version;
  }
  // Four different bytes, so any order but lowest first would show.
  EXPECT_EQ(stampOf(0x01020304), (std::array<uint8_t, 4>{4, 3, 2, 1}));
}

// A receiver takes a text up to its first NUL, wherever that lies in a long carrier.
TEST(WireCarrier, TakesALongTextUpToItsFirstNul) {
  // That is 196613 bytes: three blocks of 64 KiB and 5 more, so the text ends on neither a block
  // nor a four-byte boundary.
  constexpr std::size_t kLength = (std::size_t{64} << 10) * 3 + 5;
  const std::size_t none = kLength;
  // The NUL is put at the start, just before, on and just after the first 64 KiB boundary, at the
  // last byte, and nowhere; `none` is one past the last index, so it can't be mistaken for a
  // position.
  for (std::size_t nul : {std::size_t{0}, std::size_t{1}, (std::size_t{64} << 10) - 1,
                          std::size_t{64} << 10, (std::size_t{64} << 10) + 1, kLength - 1, none}) {
    std::string text(kLength, 'q');
    if (nul != none) {
      text[nul] = '\0';
      // A second NUL at the very end shows that the first one decides. For the position kLength -
      // 1 the two are the same byte.
      text[kLength - 1] = '\0';
    }
    const PropertyRequest request{kBox, kReply,           kCarrier,
                                  7,    kPropertyVersion, static_cast<uint32_t>(kLength)};
    const std::vector<uint8_t> value = encodeCarrier(request, text);
    const auto read =
        decodeCarrier(request, Carrier{carrierTypeOf(request), 8, 0, value}, Take::UntilNul);
    ASSERT_TRUE(std::holds_alternative<std::string>(read)) << nul;
    // With no NUL, find returns npos and substr gives the whole text; with a NUL at 0 the expected
    // text is empty.
    EXPECT_EQ(std::get<std::string>(read), text.substr(0, text.find('\0'))) << nul;
  }
}

// The bytes a receiver of either byte order reads: the inline words are little-endian.
TEST(WireBytes, AnInlineRequestIsLaidOutAsTheProtocolSays) {
  // The length, 12, is that of the whole text, while the request itself has room for its first ten
  // bytes only. The other two would travel in a part.
  const Message message = encode(InlineRequest{kBox, 0x11223344, 0xA1B2C3D4, 12, "hello, wor"});
  EXPECT_EQ(message.kind, Kind::Request);
  EXPECT_EQ(message.format, 8);
  EXPECT_EQ(message.window, kBox);
  const std::array<uint8_t, 20> expected{0x44, 0x33, 0x22, 0x11, 0xD4, 0xC3, 0xB2, 0xA1, 2,   12,
                                         'h',  'e',  'l',  'l',  'o',  ',',  ' ',  'w',  'o', 'r'};
  EXPECT_EQ(message.data, expected);
  // A short text leaves the rest of the request zero.
  const Message shortText = encode(InlineRequest{kBox, kReply, 1, 2, "hi"});
  // The head takes 10 bytes and "hi" two more, so counting starts at 12 and the 8 bytes left of
  // the 20 must be zero.
  EXPECT_EQ(std::count(shortText.data.begin() + 12, shortText.data.end(), 0), 8);
}

TEST(WireBytes, AnswersTakenNoticesAndWithdrawalsCarryTheirWordsWhereTheProtocolSays) {
  // The reverse of `words`: it copies the payload out, because reading a byte array through a
  // uint32_t pointer would break the aliasing rules and might be misaligned.
  auto wordsOf = [](const Message& message) {
    std::array<uint32_t, 5> values{};
    std::memcpy(values.data(), message.data.data(), message.data.size());
    return values;
  };
  const Message done = encode(Done{kReply, kBox, SetTextStatus::Busy, 9});
  EXPECT_EQ(done.window, kReply);
  EXPECT_EQ(done.format, 32);
  // An answer is sent to the reply window, so the box it concerns has to travel in the first word.
  // The status follows, Busy as 1, then the serial.
  EXPECT_EQ(wordsOf(done), (std::array<uint32_t, 5>{kBox, 1, 9, 0, 0}));
  const Message withdrawal = encode(Withdrawal{kBox, kReply, 9});
  EXPECT_EQ(withdrawal.window, kBox);
  // A withdrawal goes the other way, to the box, so here the first word names the reply window.
  // The serial stays in the third word, as in an answer or a property request.
  EXPECT_EQ(wordsOf(withdrawal), (std::array<uint32_t, 5>{kReply, 0, 9, 2, 0}));
  const Message taken = encode(Taken{kReply, kBox, 9});
  EXPECT_EQ(taken.kind, Kind::Taken);
  EXPECT_EQ(taken.window, kReply);
  EXPECT_EQ(taken.format, 32);
  // These are the words a Done with status Processed would carry for the same box and serial, so
  // only the message's kind tells the two apart.
  EXPECT_EQ(wordsOf(taken), (std::array<uint32_t, 5>{kBox, 0, 9, 0, 0}));
  const Message request = encode(PropertyRequest{kBox, kReply, kCarrier, 9, 3, 300});
  EXPECT_EQ(request.window, kBox);
  EXPECT_EQ(wordsOf(request), (std::array<uint32_t, 5>{kReply, kCarrier, 9, 3, 300}));
}

TEST(WireDone, StatusWordsReadAsTheSenderKnowsThem) {
  const std::vector<std::pair<uint32_t, SetTextStatus>> read{
      {0, SetTextStatus::Processed},
      {1, SetTextStatus::Busy},
      {2, SetTextStatus::Malformed},
      {3, SetTextStatus::Accepted},
      // A status of a later receiver: it read the request, so sending again could repeat it.
      {4, SetTextStatus::Accepted},
      {0xFFFFFFFF, SetTextStatus::Accepted}};
  for (const auto& [word, status] : read) {
    // The message's own window comes back as the Done's reply window, and the box is taken from
    // the first word.
    const Decoded decoded = decode(words(Kind::Done, kReply, {kBox, word, 5, 0, 0}));
    ASSERT_TRUE(std::holds_alternative<Done>(decoded)) << word;
    EXPECT_EQ(std::get<Done>(decoded), (Done{kReply, kBox, status, 5})) << word;
  }
  // What is no answer of a receiver goes out as malformed.
  for (SetTextStatus status : {SetTextStatus::NoWindow, SetTextStatus::Timeout,
                               SetTextStatus::TooLong, SetTextStatus::Disconnected}) {
    // Goes through encode and back because the loss happens in encoding: these statuses have no
    // word of their own, so the sender reads Malformed.
    EXPECT_EQ(std::get<Done>(decode(encode(Done{kReply, kBox, status, 5}))).status,
              SetTextStatus::Malformed);
  }
}

// Picks the encode overload for whichever alternative is held, so one table can mix all kinds of
// message.
Message encodeAny(const Decoded& decoded) {
  return std::visit(
      [](const auto& value) -> Message {
        // Must be `if constexpr`: the branch not taken is then never instantiated, so the lambda
        // compiles for Refusal without an encode for it.
        if constexpr (std::is_same_v<std::decay_t<decltype(value)>, Refusal>) {
          // Records the failure without stopping the test, so an empty message still has to be
          // returned to the caller.
          ADD_FAILURE() << "a refusal has no message";
          return {};
        } else {
          return encode(value);
        }
      },
      decoded);
}

TEST(WireRoundTrip, EveryMessageTheSenderWritesDecodesToItself) {
  // The values sit at the edges: length 0, all bits set, a text of exactly kMaxTextBytes. An
  // inline request holds at most the first ten bytes of its text, so the one of kInlineTextBytes
  // has a length far larger than its string. The text with a NUL, FF and 80 must come back by its
  // length, not end at the NUL.
  const std::vector<Decoded> sent{
      PropertyRequest{kBox, kReply, kCarrier, 1, kPropertyVersion, 0},
      PropertyRequest{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, kUnstampedPropertyVersion,
                      static_cast<uint32_t>(kMaxTextBytes)},
      InlineRequest{kBox, kReply, 1, 0, ""},
      InlineRequest{kBox, 0x80000001, 0xFFFFFFFF, 10, "0123456789"},
      InlineRequest{kBox, kReply, 2, kInlineTextBytes, "0123456789"},
      InlineRequest{kBox, kReply, 3, 4, std::string("a\0\xff\x80", 4)},
      Part{kReply, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}},
      Withdrawal{kBox, kReply, 0xFFFFFFFF},
      Done{kReply, kBox, SetTextStatus::Processed, 1},
      Done{kReply, kBox, SetTextStatus::Busy, 2},
      Done{kReply, kBox, SetTextStatus::Malformed, 3},
      Done{kReply, kBox, SetTextStatus::Accepted, 4},
      Taken{kReply, kBox, 0xFFFFFFFF}};
  for (std::size_t i = 0; i < sent.size(); ++i) {
    const Message message = encodeAny(sent[i]);
    // Variants are equal only if they hold the same alternative with equal values, so a message
    // decoded as another kind fails here too.
    EXPECT_EQ(decode(message), sent[i]) << "message " << i;
    // And the message the decoder read is the one it would write.
    EXPECT_EQ(encodeAny(decode(message)), message) << "message " << i;
  }
}

// The parameter is the text's length in bytes.
class InlineTexts : public ::testing::TestWithParam<std::size_t> {};

TEST_P(InlineTexts, CrossInTheirRequestAndPartsAndAreWholeOnlyAtTheirLength) {
  std::string text(GetParam(), '\0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    // As 37 is odd, the pattern repeats only after 256 steps, so no two bytes of a text of up to
    // 200 are alike and a part put in the wrong place shows. Byte 145 comes out as 0 (145 * 37 +
    // 11 = 5376 = 21 * 256), so the longest texts carry a NUL as well.
    text[i] = static_cast<char>(i * 37 + 11);
  }
  const std::vector<Message> messages = encodeInline(kBox, kReply, 42, text);
  // The request takes 10 bytes and each part 20, rounded up: 30 bytes need (20 + 19) / 20 = 1
  // part, 31 need 40 / 20 = 2. The test for 10 or less comes first because the unsigned
  // subtraction would wrap for shorter texts.
  const std::size_t parts = text.size() <= 10 ? 0 : (text.size() - 10 + 19) / 20;
  ASSERT_EQ(messages.size(), 1 + parts);

  const Decoded first = decode(messages.front());
  ASSERT_TRUE(std::holds_alternative<InlineRequest>(first));
  // Assembly starts from the request, which brings the announced length and the first bytes. A
  // text of up to ten bytes is whole at once and skips the loop.
  InlineText assembled(std::get<InlineRequest>(first));
  EXPECT_EQ(assembled.request.length, text.size());
  for (std::size_t i = 1; i < messages.size(); ++i) {
    EXPECT_FALSE(assembled.whole()) << "whole before part " << i;
    // Parts go to the reply window, not the box. Text fills all 20 bytes of a part, which leaves
    // no room for a serial or an index, so the window tells whose it is and the order of arrival
    // tells where it belongs.
    EXPECT_EQ(messages[i].window, kReply);
    const Decoded part = decode(messages[i]);
    ASSERT_TRUE(std::holds_alternative<Part>(part));
    assembled.add(std::get<Part>(part));
  }
  ASSERT_TRUE(assembled.whole());
  // Also proves that the filler of the last part is cut off: for 11 bytes, one byte of the only
  // part counts and 19 do not.
  EXPECT_EQ(assembled.bytes, text);
  // A part beyond the length adds nothing.
  assembled.add(Part{kReply, {'x', 'x', 'x'}});
  EXPECT_EQ(assembled.bytes, text);
}

// The lengths lie around each step: 10 and 11 for the request's own room, 30 and 31 for one part,
// 50 for exactly two. At 200, the longest, ten parts follow and the last is half full.
INSTANTIATE_TEST_SUITE_P(Lengths, InlineTexts,
                         ::testing::Values(0, 1, 9, 10, 11, 29, 30, 31, 50, 199, 200),
                         [](const auto& info) { return "Bytes" + std::to_string(info.param); });

}  // namespace
}  // namespace qv::winsys::x11::wire
