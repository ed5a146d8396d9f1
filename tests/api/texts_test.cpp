// The API's checks of texts agree with the run time's conversion: what they let through
// crosses UTF-16 and back unchanged, and what they refuse would not.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "control/api/texts.h"
#include "platform/base/utf.h"

namespace qv::api {
namespace {

// Bytes around every boundary a UTF-8 decoder draws: ASCII, continuations, the leads that
// start overlong forms, surrogates and code points past U+10FFFF, and bytes never valid.
constexpr unsigned char kAlphabet[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0,
                                       0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xED, 0xEE,
                                       0xEF, 0xF0, 0xF3, 0xF4, 0xF5, 0xF8, 0xFE, 0xFF};

TEST(ApiTexts, ValidExactlyWhenTheRunTimeKeepsTheBytes) {
  std::mt19937 random(12);
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 1);
  std::uniform_int_distribution<int> length(0, 7);
  for (int round = 0; round < 200000; ++round) {
    std::string bytes;
    for (int i = length(random); i > 0; --i) {
      bytes += static_cast<char>(kAlphabet[pick(random)]);
    }
    const std::u16string wide = base::fromUtf8(bytes);
    ASSERT_EQ(base::isValidUtf8(bytes), base::toUtf8(wide) == bytes)
        << testing::PrintToString(bytes);
    if (base::isValidUtf8(bytes)) {
      std::size_t points = 0;
      for (char16_t unit : wide) {
        points += unit >= 0xDC00 && unit <= 0xDFFF ? 0 : 1;
      }
      ASSERT_EQ(base::characterCount(bytes), points) << testing::PrintToString(bytes);
    }
  }
}

// A long text is checked in pieces; whatever bytes sit where one piece meets the next, the
// answer is the one the whole text gets: a NUL anywhere first, then UTF-8 validity.
TEST(ApiTexts, ALongTextIsJudgedAsAWholeWhereverItsPiecesMeet) {
  constexpr std::size_t kPiece = std::size_t{64} << 10;
  std::mt19937 random(21);
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 1);
  std::uniform_int_distribution<std::size_t> around(0, 12);
  for (int round = 0; round < 3000; ++round) {
    std::string text(2 * kPiece + 100, 'a');
    // Rarely a NUL, so most rounds judge validity.
    for (std::size_t boundary : {kPiece, 2 * kPiece}) {
      for (std::size_t at = boundary - 6 + around(random); at < boundary + 6; ++at) {
        const unsigned char byte = kAlphabet[pick(random)];
        text[at] = static_cast<char>(byte == 0 && round % 8 != 0 ? 0xC3 : byte);
      }
    }
    const auto problem = textProblem(text);
    const bool nul = text.find('\0') != std::string::npos;
    if (nul) {
      ASSERT_THAT(problem, testing::Optional(testing::HasSubstr("NUL")));
    } else if (!base::isValidUtf8(text)) {
      ASSERT_THAT(problem, testing::Optional(testing::HasSubstr("not valid UTF-8")));
    } else {
      ASSERT_EQ(problem, std::nullopt);
    }
  }
  // A NUL far behind a malformed byte is still what is told.
  std::string both(3 * kPiece, 'a');
  both[10] = '\xFF';
  both[3 * kPiece - 2] = '\0';
  EXPECT_THAT(textProblem(both), testing::Optional(testing::HasSubstr("NUL")));
}

struct PartyCase {
  const char* name;
  std::string text;
  std::string party;
  std::uint32_t window;
};

// The text splits at its last colon only if exactly eight hex digits follow, in either case:
// "a:b:c:00000001" gives "a:b:c" and 1. Otherwise the whole text is the name and the window is 0.
const PartyCase kParties[] = {
    {"Plain", "Quorvane1:0040000A", "Quorvane1", 0x0040000A},
    {"LowerCaseDigits", "Box:00c0ffee", "Box", 0x00C0FFEE},
    {"ColonInTheName", "a:b:c:00000001", "a:b:c", 1},
    {"EmptyName", ":00000002", "", 2},
    {"SevenDigits", "Box:0040000", "Box:0040000", 0},
    {"NotHex", "Box:0040000G", "Box:0040000G", 0},
    {"NoColon", "Box0040000A", "Box0040000A", 0},
};

class ApiAckParty : public ::testing::TestWithParam<PartyCase> {};

TEST_P(ApiAckParty, NamesTheSenderAndItsBox) {
  const AckParty party = parseAckParty(GetParam().text);
  EXPECT_EQ(party.name, GetParam().party);
  EXPECT_EQ(party.window, GetParam().window);
}

INSTANTIATE_TEST_SUITE_P(Texts, ApiAckParty, ::testing::ValuesIn(kParties),
                         [](const auto& info) { return std::string(info.param.name); });

// The two functions take different forms of a text: ackReplyParty wants it without the leading
// \xC2\xA7, isAckTraffic only with it. Both ignore case, and both match the spelling RECIEVED, so
// the usual spelling is not a reply.
TEST(ApiAckTexts, RepliesAndTrafficAreToldFromPlainTexts) {
  EXPECT_EQ(ackReplyParty("ACK_RECIEVED:Box:0040000A"), "Box:0040000A");
  EXPECT_EQ(ackReplyParty("ack_recieved:Box:0040000A"), "Box:0040000A");
  EXPECT_FALSE(ackReplyParty("ACK_RECEIVED:Box:0040000A"));
  EXPECT_FALSE(ackReplyParty("ACK_RECIEVED:Box"));
  EXPECT_FALSE(
      ackReplyParty("\xC2\xA7"
                    "ACK_RECIEVED:Box:0040000A"));

  EXPECT_TRUE(
      isAckTraffic("\xC2\xA7"
                   "ACK_REQUEST:Box:0040000A"));
  // The prefix is enough here, with no party after it, while ackReplyParty also needs the box's
  // digits.
  EXPECT_TRUE(
      isAckTraffic("\xC2\xA7"
                   "Ack_Recieved:"));
  EXPECT_FALSE(isAckTraffic("ACK_REQUEST:Box:0040000A"));
  EXPECT_FALSE(
      isAckTraffic("\xC2\xA7"
                   "ACK"));
  EXPECT_FALSE(
      isAckTraffic("\xC3\xA9"
                   "ACK_REQUEST:"));
}

// nameProblem gives a value when a name is unfit. U+1D11E takes four bytes and two UTF-16 units,
// so 64 of them make 256 bytes and 128 units but still pass as 64 characters, and one more letter
// is too many.
TEST(ApiNames, CountCharactersNotBytes) {
  EXPECT_FALSE(nameProblem(std::string(64, 'a')));
  EXPECT_TRUE(nameProblem(std::string(65, 'a')));
  std::string wide;
  for (int i = 0; i < 64; ++i) {
    wide += "\xF0\x9D\x84\x9E";
  }
  EXPECT_FALSE(nameProblem(wide));
  EXPECT_TRUE(nameProblem(wide + "a"));
  EXPECT_TRUE(nameProblem(""));
}

}  // namespace
}  // namespace qv::api
