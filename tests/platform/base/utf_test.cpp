#include "platform/base/utf.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace qv::base {
namespace {

// How one text splits into units under each grouping, and where it first goes wrong.
struct UnitCase {
  const char* name;
  std::string bytes;
  std::size_t byLead;          // units when a malformed one takes what its lead announces
  std::size_t maximalSubpart;  // units under Unicode's maximal subparts
  std::optional<std::size_t> firstInvalid;
};

void PrintTo(const UnitCase& row, std::ostream* out) {
  *out << row.name;
}

std::size_t unitsOf(std::string_view text, Malformed grouping) {
  std::size_t units = 0;
  for (std::size_t at = 0; at < text.size(); ++units) {
    at += utf8UnitAt(text, at, grouping).size;
  }
  return units;
}

std::size_t replacementsIn(const std::u16string& text) {
  std::size_t count = 0;
  for (char16_t unit : text) {
    count += unit == 0xFFFD ? 1 : 0;
  }
  return count;
}

class Utf8Units : public ::testing::TestWithParam<UnitCase> {};

TEST_P(Utf8Units, GroupAsEachRuleSays) {
  const UnitCase& row = GetParam();
  EXPECT_EQ(unitsOf(row.bytes, Malformed::ByLead), row.byLead);
  EXPECT_EQ(unitsOf(row.bytes, Malformed::MaximalSubpart), row.maximalSubpart);
  EXPECT_EQ(characterCount(row.bytes), row.byLead);
  EXPECT_EQ(firstInvalidUtf8(row.bytes), row.firstInvalid);
  EXPECT_EQ(isValidUtf8(row.bytes), !row.firstInvalid);
}

// The conversion the control reads texts with makes one U+FFFD of each malformed unit grouped
// by lead, and keeps every well-formed character.
TEST_P(Utf8Units, ConvertOneReplacementPerMalformedUnitByLead) {
  const UnitCase& row = GetParam();
  const std::u16string wide = fromUtf8(row.bytes);
  std::size_t malformed = 0;
  for (std::size_t at = 0; at < row.bytes.size();) {
    const Utf8Unit unit = utf8UnitAt(row.bytes, at);
    malformed += unit.valid ? 0 : 1;
    at += unit.size;
  }
  EXPECT_EQ(replacementsIn(wide), malformed);
  if (!row.firstInvalid) {
    EXPECT_EQ(toUtf8(wide), row.bytes);
  }
}

const std::string kAsciiRun = "twenty bytes of text";

INSTANTIATE_TEST_SUITE_P(
    Texts, Utf8Units,
    ::testing::Values(UnitCase{"Empty", "", 0, 0, std::nullopt},
                      UnitCase{"Ascii", "plain", 5, 5, std::nullopt},
                      UnitCase{"EveryWidth", "a\xC2\xA7\xE2\x82\xAC\xF0\x9F\x98\x80", 4, 4,
                               std::nullopt},
                      UnitCase{"NulIsACharacter", std::string("a\0b", 3), 3, 3, std::nullopt},
                      UnitCase{"StrayContinuations", "\x80\x80", 2, 2, 0},
                      UnitCase{"ContinuationAfterACharacter", "\xC3\xA9\xA9", 2, 2, 2},
                      UnitCase{"OverlongTwo", "a\xC0\xAF", 2, 3, 1},
                      UnitCase{"OverlongThree", "\xE0\x80\x80", 1, 3, 0},
                      UnitCase{"OverlongFour", "\xF0\x80\x80\x80", 1, 4, 0},
                      UnitCase{"Surrogate", "\xED\xA0\x80z", 2, 4, 0},
                      UnitCase{"AboveTheLast", "\xF4\x90\x80\x80", 1, 4, 0},
                      UnitCase{"LeadAboveF4", "\xF5\x80\x80\x80", 1, 4, 0},
                      UnitCase{"FiveByteLead", "\xF8\x88\x80\x80\x80", 5, 5, 0},
                      UnitCase{"CutInTheMiddle", "x\xE2\x82y", 3, 3, 1},
                      UnitCase{"CutAtTheEnd", "end\xF0\x9F\x98", 4, 4, 3},
                      UnitCase{"BadByteAfterALongAsciiRun", kAsciiRun + "\xFF", 21, 21, 20},
                      UnitCase{"CutAfterAnAsciiRunInsideAWord", "0123456789abc\xC3", 14, 14, 13},
                      UnitCase{"BadByteBetweenValidRuns",
                               kAsciiRun + "\xC3\xA9" + kAsciiRun + "\xC3" + "x", 43, 43, 42}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Utf8Units, CodePointsOfWellFormedCharacters) {
  const std::string text = "\xC2\xA7\xE2\x82\xAC\xF0\x9F\x98\x80";
  EXPECT_EQ(utf8UnitAt(text, 0).codePoint, U'\u00A7');
  EXPECT_EQ(utf8UnitAt(text, 2).codePoint, U'\u20AC');
  EXPECT_EQ(utf8UnitAt(text, 5).codePoint, U'\U0001F600');
  EXPECT_EQ(utf8UnitAt("\xC0\xAF", 0).codePoint, U'\uFFFD');
}

// A copy cut to fit ends on a whole character, backing over three bytes at most.
TEST(Utf8Units, ACutNeverSplitsACharacter) {
  EXPECT_EQ(wholeCharactersWithin("abc", 5), 3u);
  EXPECT_EQ(wholeCharactersWithin("abc", 2), 2u);
  EXPECT_EQ(wholeCharactersWithin("\xC3\xA9", 1), 0u);
  EXPECT_EQ(wholeCharactersWithin("a\xE2\x82\xAC", 3), 1u);
  EXPECT_EQ(wholeCharactersWithin("a\xE2\x82\xAC", 4), 4u);
  EXPECT_EQ(wholeCharactersWithin("\x80\x80\x80\x80\x80", 4), 1u);
}

// The conversions copy ASCII in runs and size their output ahead: a character that is not ASCII
// at any offset from a run's start, and texts that grow past the room first set aside, come
// out as one character at a time would make them.
std::u16string oneAtATime(std::string_view text) {
  std::u16string out;
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Unit unit = utf8UnitAt(text, at, Malformed::ByLead);
    if (unit.codePoint < 0x10000) {
      out += static_cast<char16_t>(unit.codePoint);
    } else {
      out += static_cast<char16_t>(0xD800 + ((unit.codePoint - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((unit.codePoint - 0x10000) & 0x3FF));
    }
    at += unit.size;
  }
  return out;
}

TEST(Utf8Conversions, RunsAndRoomChangeNothing) {
  const std::string others[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
                                "\xFF",     "\xE2\x82",     "\xED\xA0\x80"};
  for (const std::string& other : others) {
    for (std::size_t before = 0; before <= 17; ++before) {
      for (std::size_t after : {0, 1, 7, 8, 9}) {
        const std::string text = std::string(before, 'a') + other + std::string(after, 'b') + other;
        SCOPED_TRACE(::testing::Message() << "before " << before << " after " << after);
        const std::u16string wide = fromUtf8(text);
        EXPECT_EQ(wide, oneAtATime(text));
        if (isValidUtf8(text)) {
          EXPECT_EQ(toUtf8(wide), text);
        }
      }
    }
    // Three bytes for each unit: more than an ASCII-sized output holds.
    const std::string many = [&] {
      std::string all;
      for (int i = 0; i < 1000; ++i) {
        all += other;
      }
      return all;
    }();
    EXPECT_EQ(fromUtf8(many), oneAtATime(many));
    if (isValidUtf8(many)) {
      EXPECT_EQ(toUtf8(fromUtf8(many)), many);
    }
  }
  // A lone surrogate reads as U+FFFD, wherever it stands.
  EXPECT_EQ(toUtf8(std::u16string(u"ab") + char16_t{0xD800} + u"c"),
            "ab\xEF\xBF\xBD"
            "c");
  EXPECT_EQ(toUtf8(std::u16string(9, u'x') + char16_t{0xDC00}),
            std::string(9, 'x') + "\xEF\xBF\xBD");
}

// The one-pass checks read many bytes a step and a piece at a time: a character, a malformed
// unit or a NUL at any offset around where a step or a piece ends must come out as a search for
// the NUL and a check of the whole text would.
TEST(Utf8CheckedCopy, StepsAndPiecesChangeNothing) {
  constexpr std::size_t kPiece = std::size_t{64} << 10;
  const std::string units[] = {
      "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xFF",
      "\xE2\x82", "\xED\xA0\x80", "\x80\x80\x80\x80", std::string(1, '\0')};
  std::vector<std::size_t> offsets;
  for (std::size_t before = 0; before <= 130; ++before) {
    offsets.push_back(before);
  }
  for (std::size_t before = kPiece - 5; before <= kPiece + 1; ++before) {
    offsets.push_back(before);
  }
  for (const std::string& unit : units) {
    for (std::size_t before : offsets) {
      for (std::size_t after : {0, 3, 100}) {
        const std::string text = std::string(before, 'a') + unit + std::string(after, 'b');
        SCOPED_TRACE(::testing::Message()
                     << "unit of " << unit.size() << " before " << before << " after " << after);
        const CheckedText copy = copyCheckedUntilNul(text);
        EXPECT_EQ(copy.text, untilNul(text));
        EXPECT_EQ(copy.validUtf8, isValidUtf8(untilNul(text)));
        const TextScan scan = scanText(text);
        EXPECT_EQ(scan.nul, text.find('\0'));
        EXPECT_EQ(scan.validUtf8, isValidUtf8(untilNul(text)));
      }
    }
  }
  // A NUL is found after an invalid unit too, and the copy keeps what came between.
  const std::string late = std::string(200, 'a') + "\xFF" + std::string(300, 'b') + '\0' + "c";
  EXPECT_EQ(scanText(late).nul, 501U);
  EXPECT_FALSE(scanText(late).validUtf8);
  EXPECT_EQ(copyCheckedUntilNul(late).text, untilNul(late));
  // An invalid unit before a NUL counts; one after it is not part of the text.
  EXPECT_FALSE(copyCheckedUntilNul(std::string("\xFF") + '\0' + "a").validUtf8);
  EXPECT_TRUE(copyCheckedUntilNul(std::string(2 * kPiece, 'a') + '\0' + "\xFF").validUtf8);
  EXPECT_TRUE(copyCheckedUntilNul("").validUtf8);
}

}  // namespace
}  // namespace qv::base
