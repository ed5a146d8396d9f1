/*
 * Checks how the run time's strings and variants own memory and convert values. A table of rows
 * feeds one parameterized test that reads every input as string, integer and boolean. The separate
 * tests cover the missing-argument marker, narrowing, by-reference values, and what copy, clear
 * and move do to an owned string.
 */
#include "platform/com/variant.h"

#include <gtest/gtest.h>

#include "platform/com/dispatch.h"

namespace qv::com {
namespace {

TEST(Bstr, NullIsEmptyAndLengthCountsCodeUnits) {
  Bstr none;
  EXPECT_TRUE(none.isNull());
  EXPECT_EQ(none.view(), u"");
  const Bstr text(u"a\U0001F600\0b");
  EXPECT_EQ(sysStringLen(text.get()), 3u);  // surrogate pair is two units, the NUL ends the literal
  // The explicit length keeps the NUL inside the text; without it the string would end after x.
  const std::u16string withNul(u"x\0y", 3);
  const Bstr embedded(withNul);
  EXPECT_EQ(embedded.view(), withNul);
  const Bstr copy = embedded;
  EXPECT_NE(copy.get(), embedded.get());
  EXPECT_EQ(copy.view(), withNul);
}

// One input with its three expected readings; std::nullopt means that the conversion is refused.
struct Coercion {
  const char* name;
  Variant input;
  std::optional<std::u16string> asString;
  std::optional<std::int32_t> asInt;
  std::optional<bool> asBool;

  friend void PrintTo(const Coercion& row, std::ostream* out) { *out << row.name; }
};

class VariantCoercion : public testing::TestWithParam<Coercion> {};

TEST_P(VariantCoercion, ConvertsLikeTheRunTime) {
  const Coercion& c = GetParam();
  EXPECT_EQ(c.input.asString(), c.asString);
  EXPECT_EQ(c.input.asInt(), c.asInt);
  EXPECT_EQ(c.input.asBool(), c.asBool);
}

// True reads as -1, both as a boolean and as the text "true". 99999999999 is above the 32-bit
// limit of 2147483647, so it gives no integer, and no boolean either.
INSTANTIATE_TEST_SUITE_P(
    Rows, VariantCoercion,
    testing::Values(
        Coercion{"empty", Variant(), u"", 0, false},
        Coercion{"i2", Variant::fromI2(-7), u"-7", -7, true},
        Coercion{"i4", Variant::fromI4(1745027077), u"1745027077", 1745027077, true},
        Coercion{"true", Variant::fromBool(true), u"True", -1, true},
        Coercion{"false", Variant::fromBool(false), u"False", 0, false},
        Coercion{"number_text", Variant::fromString(u" 42 "), u" 42 ", 42, true},
        Coercion{"bool_text", Variant::fromString(u"true"), u"true", -1, true},
        Coercion{"plain_text", Variant::fromString(u"abc"), u"abc", std::nullopt, std::nullopt},
        Coercion{"overflow_text", Variant::fromString(u"99999999999"), u"99999999999", std::nullopt,
                 std::nullopt},
        Coercion{"missing", Variant::missing(), std::nullopt, std::nullopt, std::nullopt},
        Coercion{"no_object", Variant::fromDispatch(nullptr), std::nullopt, std::nullopt,
                 std::nullopt}),
    [](const testing::TestParamInfo<Coercion>& info) { return info.param.name; });

TEST(Variant, MissingOptionalIsErrorParamNotFound) {
  const Variant missing = Variant::missing();
  EXPECT_EQ(missing.vt, VT_ERROR);
  EXPECT_EQ(missing.scode, DISP_E_PARAMNOTFOUND);
  EXPECT_TRUE(missing.isMissing());
  // Another error code has the same VT_ERROR tag, so only the scode tells a missing argument
  // apart.
  EXPECT_FALSE(Variant::fromError(E_FAIL).isMissing());
}

TEST(Variant, NarrowingOverflowsAndByRefReadsThrough) {
  Variant out;
  // VT_I2 ends at 32767, so 40000 is refused, while -32768 is the lowest value that still fits.
  EXPECT_EQ(Variant::fromI4(40000).changeType(VT_I2, out), DISP_E_OVERFLOW);
  EXPECT_EQ(Variant::fromI4(-32768).changeType(VT_I2, out), S_OK);
  EXPECT_EQ(out.iVal, -32768);

  std::int32_t number = 12;
  Variant byRef;
  byRef.vt = VT_BYREF | VT_I4;
  byRef.plVal = &number;
  EXPECT_EQ(byRef.asString(), u"12");
  // The variant holds the address, not the 12, so the new value shows through. The variable must
  // outlive it.
  number = 13;
  EXPECT_EQ(byRef.asInt(), 13);
}

TEST(Variant, CopyDuplicatesStringsAndClearFrees) {
  Variant a = Variant::fromString(u"hello");
  Variant b = a;
  ASSERT_EQ(b.vt, VT_BSTR);
  EXPECT_NE(a.bstrVal, b.bstrVal);
  // Clearing the source first shows that the copy does not lean on the source's buffer.
  a.clear();
  EXPECT_EQ(a.vt, VT_EMPTY);
  EXPECT_EQ(b.asString(), u"hello");
  Variant moved = std::move(b);
  // The source must end up empty, or two variants would own the same string.
  EXPECT_EQ(b.vt, VT_EMPTY);
  EXPECT_EQ(moved.asString(), u"hello");
}

}  // namespace
}  // namespace qv::com
