/*
 * Checks that a Guid survives each of its forms, text in either case, UTF-16 and raw bytes, and
 * that malformed text is refused. Equality, ordering and hashing are tested on two values that
 * differ by one bit.
 */
#include "platform/com/guid.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace qv::com {
namespace {

constexpr Guid kSample = "{6B29FC40-CA47-1067-B31D-00DD010662DA}"_guid;

TEST(Guid, ParsesFieldsAndFormatsBackInUpperCase) {
  EXPECT_EQ(kSample.data1, 0x6B29FC40u);
  EXPECT_EQ(kSample.data2, 0xCA47u);
  EXPECT_EQ(kSample.data3, 0x1067u);
  EXPECT_EQ(kSample.data4[0], 0xB3);
  EXPECT_EQ(kSample.data4[7], 0xDA);
  EXPECT_EQ(kSample.toString(), "{6B29FC40-CA47-1067-B31D-00DD010662DA}");
  EXPECT_EQ(Guid::parse("{6b29fc40-ca47-1067-b31d-00dd010662da}"), kSample);
  EXPECT_EQ(Guid::parse(kSample.toU16String()), kSample);
}

TEST(Guid, RejectsEverythingButTheBracedForm) {
  // Each text breaks the form in its own way. The last drops a digit to make room for the leading
  // blank, so its length is still the correct 38 and a length check alone would accept it.
  for (const char* text :
       {"", "{}", "6B29FC40-CA47-1067-B31D-00DD010662DA", "{6B29FC40-CA47-1067-B31D-00DD010662DA",
        "{6B29FC40CA47-1067-B31D-00DD010662DA}", "{6B29FC40-CA47-1067-B31D-00DD010662DG}",
        "{6B29FC40-CA47-1067-B31D-00DD010662DA}x", "{6B29FC40+CA47-1067-B31D-00DD010662DA}",
        " {6B29FC40-CA47-1067-B31D-00DD010662D}"}) {
    EXPECT_FALSE(Guid::parse(std::string_view(text))) << text;
  }
  EXPECT_FALSE(Guid::parse(u"{6B29FC40-CA47-1067-B31D-00DD010662D\u00C4}"));
}

TEST(Guid, BytesRoundTripAndOrderAndHashDistinguish) {
  EXPECT_EQ(Guid::fromBytes(kSample.toBytes().data()), kSample);
  Guid other = kSample;
  // Turns the last byte from DA into DB, so a comparison that stopped early would miss the
  // difference.
  other.data4[7] ^= 1;
  EXPECT_NE(other, kSample);
  EXPECT_TRUE(kSample < other || other < kSample);
  std::unordered_set<Guid> set{kSample, other, kSample};
  EXPECT_EQ(set.size(), 2u);
  EXPECT_TRUE(GUID_NULL.isNull());
  EXPECT_FALSE(kSample.isNull());
}

}  // namespace
}  // namespace qv::com
