#include "platform/winsys/win32/win32_wire.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace qv::winsys::win32::wire {
namespace {

// Whatever another program's window answers to WM_SETTEXT reads as a status; only our own
// answers read as what they say.
TEST(Win32Wire, AnyAnswerReadsAsAStatus) {
  const struct {
    const char* label;
    int64_t result;
    SetTextStatus status;
  } cases[] = {
      {"the lowest value", std::numeric_limits<int64_t>::min(), SetTextStatus::Accepted},
      {"the highest value", std::numeric_limits<int64_t>::max(), SetTextStatus::Accepted},
      {"TRUE, as the system's own windows answer", 1, SetTextStatus::Accepted},
      {"just below our answers", kStatusBase - 1, SetTextStatus::Accepted},
      {"processed", kStatusBase, SetTextStatus::Processed},
      {"malformed", kStatusBase + 2, SetTextStatus::Malformed},
      {"the last status", kStatusBase + 7, SetTextStatus::Disconnected},
      {"taken, which is no final answer", kTaken, SetTextStatus::Accepted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(outcomeOf(c.result), c.status);
  }
}

TEST(Win32Wire, ALongTextIsItsSlicesInOrderAndNothingElse) {
  using namespace std::string_literals;
  Assemblies texts;
  const std::u16string first(kSliceUnits, u'a');
  EXPECT_TRUE(texts.add(7, {1, 0}, first));
  EXPECT_FALSE(texts.add(7, {2, 5}, u"x"s)) << "a text begins at its start";
  EXPECT_TRUE(texts.add(8, {1, 0}, u"other sender"s));
  EXPECT_TRUE(texts.add(7, {1, kSliceUnits}, u"bc"s));
  EXPECT_EQ(texts.take(7, 1), first + u"bc");
  EXPECT_FALSE(texts.take(7, 1).has_value()) << "taken once";
  EXPECT_FALSE(texts.add(8, {1, 3}, u"gap"s)) << "a slice out of order drops the text";
  EXPECT_FALSE(texts.take(8, 1).has_value());

  for (uint32_t serial = 1; serial <= kMaxAssemblies + 1; ++serial) {
    EXPECT_TRUE(texts.add(9, {serial, 0}, u"s"s));
  }
  EXPECT_EQ(texts.size(), kMaxAssemblies);
  EXPECT_FALSE(texts.take(9, 1).has_value()) << "the oldest made room";
  EXPECT_TRUE(texts.take(9, kMaxAssemblies + 1).has_value());
}

}  // namespace
}  // namespace qv::winsys::win32::wire
