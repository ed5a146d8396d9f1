// The run time's collection, property bag, text conversion and resume-next mode.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "platform/base/utf.h"
#include "platform/host/collection.h"
#include "platform/host/host_error.h"
#include "platform/host/property_bag.h"

namespace qv::host {
namespace {

// Turns a thrown HostError into its number so that a refusal can be compared in one line. A result
// of 0 means nothing was thrown; exceptions of other types pass through and fail the test.
int32_t errorOf(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const HostError& error) {
    return error.number();
  }
  return 0;
}

TEST(Collection, KeepsInsertionOrderFromOneAndRefusesKeyMistakes) {
  Collection<int> c;
  c.add(std::make_shared<int>(1), u"a");
  c.add(std::make_shared<int>(2));
  c.add(std::make_shared<int>(3), u"c");
  ASSERT_EQ(c.count(), 3);
  EXPECT_EQ(*c.item(1), 1);
  EXPECT_EQ(*c.item(3), 3);
  EXPECT_EQ(*c.item(u"c"), 3);

  // A refused add must leave the collection as it was, so the count is checked again right after
  // it.
  EXPECT_EQ(errorOf([&] { c.add(std::make_shared<int>(9), u"a"); }),
            error_number::kKeyAlreadyPresent);
  EXPECT_EQ(c.count(), 3);
  EXPECT_EQ(errorOf([&] { c.remove(u"missing"); }), error_number::kInvalidArgument);
  // Positions run from 1 to count, so with three items both 0 and 4 lie just outside.
  EXPECT_EQ(errorOf([&] { c.item(0); }), error_number::kSubscriptOutOfRange);
  EXPECT_EQ(errorOf([&] { c.item(4); }), error_number::kSubscriptOutOfRange);

  // Removing the first item closes the gap: the item keyed "c" moves from position 3 to 2 and
  // keeps its key.
  c.remove(u"a");
  std::vector<int> seen;
  for (const auto& item : c)
    seen.push_back(*item);
  EXPECT_EQ(seen, (std::vector<int>{2, 3}));
  EXPECT_EQ(c.keyAt(2), u"c");
}

TEST(PropertyBag, DefaultsAreNotStoredAndNamesIgnoreLetterCase) {
  PropertyBag bag;
  // The value equals the default passed with it, so nothing is stored and the read below returns
  // its own fallback instead of "same".
  bag.write(u"Name", u"same", u"same");
  EXPECT_EQ(bag.size(), 0u);
  EXPECT_EQ(bag.read(u"Name", u"fallback"), u"fallback");

  bag.write(u"targetwindowname", u"Quorvane2", u"Quorvane1");
  EXPECT_EQ(bag.read(u"TargetWindowName", u""), u"Quorvane2");
  // Different letter case addresses the same entry, so the value is replaced and the size stays 1.
  bag.write(u"TARGETWINDOWNAME", u"Other", u"Quorvane1");
  EXPECT_EQ(bag.size(), 1u);
  EXPECT_EQ(bag.read(u"TargetWindowName", u""), u"Other");

  // Writing the default again takes the stored value away.
  bag.write(u"TargetWindowName", u"Quorvane1", u"Quorvane1");
  EXPECT_FALSE(bag.contains(u"targetwindowname"));
}

TEST(ResumeNext, SkipsRunTimeErrorsOnly) {
  // The operation runs, and the error it raises goes no further than resumeNext.
  bool ran = false;
  EXPECT_NO_THROW(resumeNext([&] {
    ran = true;
    throw HostError(5, "skipped");
  }));
  EXPECT_TRUE(ran);
  // Only the run time's own errors are skipped; a failed allocation must still reach the caller.
  EXPECT_THROW(resumeNext([] { throw std::bad_alloc(); }), std::bad_alloc);
}

// One text in both encodings; each row is converted in both directions.
struct UtfCase {
  const char* name;
  std::u16string wide;
  std::string narrow;
};

void PrintTo(const UtfCase& row, std::ostream* out) {
  *out << row.name;
}

class Utf : public ::testing::TestWithParam<UtfCase> {};

TEST_P(Utf, RoundTripsValidText) {
  EXPECT_EQ(base::toUtf8(GetParam().wide), GetParam().narrow);
  EXPECT_EQ(base::fromUtf8(GetParam().narrow), GetParam().wide);
}

// The literal is split after \xA7 because A and C are hex digits and would be read as part of the
// escape. The NUL row needs explicit lengths, or both strings would end after a.
INSTANTIATE_TEST_SUITE_P(
    Texts, Utf,
    ::testing::Values(UtfCase{"Empty", u"", ""}, UtfCase{"Ascii", u"plain", "plain"},
                      UtfCase{"TwoBytes", u"\u00A7ACK",
                              "\xC2\xA7"
                              "ACK"},
                      UtfCase{"ThreeBytes", u"\u20AC", "\xE2\x82\xAC"},
                      UtfCase{"SurrogatePair", u"\U0001F600", "\xF0\x9F\x98\x80"},
                      UtfCase{"NulInside", std::u16string(u"a\0b", 3), std::string("a\0b", 3)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Utf, BrokenInputBecomesReplacementCharacters) {
  // An unpaired surrogate has no valid UTF-8 form, so U+FFFD is written for it, which is EF BF BD.
  EXPECT_EQ(base::toUtf8(std::u16string(1, char16_t{0xD800})), "\xEF\xBF\xBD");
  EXPECT_EQ(base::toUtf8(std::u16string{char16_t{0xDC00}, u'x'}), "\xEF\xBF\xBDx");
  EXPECT_EQ(base::fromUtf8("\xFF"), u"\uFFFD");
  EXPECT_EQ(base::fromUtf8("a\xC3"), u"a\uFFFD");          // cut short
  EXPECT_EQ(base::fromUtf8("\xC0\xAF"), u"\uFFFD");        // overlong
  // The whole broken sequence of three bytes yields one replacement character, and the z after it
  // survives.
  EXPECT_EQ(base::fromUtf8("\xED\xA0\x80z"), u"\uFFFDz");  // encoded surrogate
  EXPECT_EQ(base::fromUtf8("\xE2\x82x"), u"\uFFFDx");      // continuation missing
}

}  // namespace
}  // namespace qv::host
