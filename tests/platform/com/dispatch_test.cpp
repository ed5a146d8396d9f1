/*
 * Drives a Greeter through its dispatch interface and checks both what reaches its handlers and
 * what the caller gets back. Calls go through helpers such as invokeMethod and getProperty, or
 * straight to Invoke where a test must choose the flags, the named ids or the argument-error
 * output itself. The handlers leave what they received in the Greeter's public fields, which the
 * tests read after the call, and each test makes its own object so that no state carries over.
 * Malformed calls form a table run by one parameterized test, and the final test feeds small
 * hand-made tables to checkMemberTable.
 */
#include "platform/com/dispatch.h"

#include <gtest/gtest.h>

#include "tests/platform/com/greeter.h"

namespace qv::com {
namespace {

using testing_greeter::Greeter;
using testing_greeter::kFail;
using testing_greeter::kHwnd;
using testing_greeter::kName;
using testing_greeter::kSend;

TEST(Dispatch, PropertiesAndMethodsByDispatchId) {
  ComPtr<Greeter> greeter = makeObject<Greeter>();
  ASSERT_EQ(putProperty(greeter.get(), kName, Variant::fromString(u"second")), S_OK);
  Variant value;
  ASSERT_EQ(getProperty(greeter.get(), kName, &value), S_OK);
  EXPECT_EQ(value.asString(), u"second");

  // A caller may ask for a property get and a method in one call.
  std::vector<Variant> none;
  DispParams params;
  // Hwnd has a property-get row and no method row, so with both flag bits set the get must still
  // be found. 512 is the constant its handler returns.
  EXPECT_EQ(greeter->Invoke(kHwnd, GUID_NULL, 0, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &params,
                            &value, nullptr, nullptr),
            S_OK);
  EXPECT_EQ(value.asInt(), 512);
}

TEST(Dispatch, OmittedOptionalObjectReadsAsMissingNoObject) {
  ComPtr<Greeter> greeter = makeObject<Greeter>();
  Variant result;
  // Send declares two parameters and gets one argument here. The second is optional with kNoObject
  // as its default, so the handler sees missing(1) as true and object(1) as null.
  ASSERT_EQ(invokeMethod(greeter.get(), kSend, {Variant::fromString(u"hi")}, &result), S_OK);
  EXPECT_EQ(result.vt, VT_BOOL);
  EXPECT_EQ(result.boolVal, VARIANT_TRUE);
  EXPECT_EQ(greeter->lastText, u"hi");
  EXPECT_TRUE(greeter->targetMissing);
  EXPECT_EQ(greeter->lastTarget, nullptr);

  // An explicit missing value in the second place must act like a shorter argument list. The
  // integer also shows conversion: the parameter is a string, so 7 reaches the handler as "7".
  ASSERT_EQ(invokeMethod(greeter.get(), kSend, {Variant::fromI4(7), Variant::missing()}), S_OK);
  EXPECT_EQ(greeter->lastText, u"7");
  EXPECT_TRUE(greeter->targetMissing);
}

TEST(Dispatch, ObjectReferenceArrivesByValueOrByReference) {
  ComPtr<Greeter> greeter = makeObject<Greeter>();
  ComPtr<Greeter> target = makeObject<Greeter>();
  // The by-reference variant carries the address of this local, so it has to stay in scope until
  // the call returns.
  IDispatch* slot = target.get();
  ASSERT_EQ(invokeMethod(greeter.get(), kSend,
                         {Variant::fromString(u"x"), Variant::byRefDispatch(&slot)}),
            S_OK);
  // lastTarget is a plain pointer without a reference of its own; the target variable keeps the
  // object alive while the two are compared.
  EXPECT_EQ(greeter->lastTarget, target.get());
  EXPECT_FALSE(greeter->targetMissing);
  ASSERT_EQ(invokeMethod(greeter.get(), kSend,
                         {Variant::fromString(u"x"), Variant::fromDispatch(target.get())}),
            S_OK);
  EXPECT_EQ(greeter->lastTarget, target.get());
}

TEST(Dispatch, NamesMatchInEitherCaseAndNameParameters) {
  ComPtr<Greeter> greeter = makeObject<Greeter>();
  // The first name is the member and those after it are its parameters, answered by position in
  // the declaration: NewCmdString is 0 and oDirectID is 1, whatever order they are asked in.
  const char16_t* names[] = {u"SEND", u"odirectid", u"newcmdstring"};
  DispId ids[3] = {};
  ASSERT_EQ(greeter->GetIDsOfNames(GUID_NULL, names, 3, 0, ids), S_OK);
  EXPECT_EQ(ids[0], kSend);
  EXPECT_EQ(ids[1], 1);
  EXPECT_EQ(ids[2], 0);

  const char16_t* unknown[] = {u"send", u"Nope"};
  // One unknown name fails the whole call, yet the names that are known still get their ids.
  // ids[1] held 1 from the lookup above, so DISPID_UNKNOWN proves that it was overwritten.
  ASSERT_EQ(greeter->GetIDsOfNames(GUID_NULL, unknown, 2, 0, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], kSend);
  EXPECT_EQ(ids[1], DISPID_UNKNOWN);
  DispId id = 0;
  EXPECT_EQ(idOfName(greeter.get(), u"Missing", &id), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(id, DISPID_UNKNOWN);

  // A named argument reaches its parameter whatever the order.
  ComPtr<Greeter> target = makeObject<Greeter>();
  // Dispatch arguments are laid out with the named ones first and the positional ones after them
  // in reverse order. Here args[0] pairs with named[0], which is 1, and so fills parameter 1;
  // args[1] is left as positional argument 0.
  std::vector<Variant> args;
  args.push_back(Variant::fromDispatch(target.get()));  // named: oDirectID
  args.push_back(Variant::fromString(u"named"));        // positional: NewCmdString
  DispId named[] = {1};
  DispParams params{args.data(), named, 2, 1};
  ASSERT_EQ(
      greeter->Invoke(kSend, GUID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr),
      S_OK);
  EXPECT_EQ(greeter->lastText, u"named");
  EXPECT_EQ(greeter->lastTarget, target.get());
}

// One malformed Invoke call and the answer it must get.
struct BadCall {
  const char* name;
  DispId id;
  std::uint16_t flags;
  // In the order Invoke takes them: values for namedIds first, then positional arguments from last
  // to first.
  std::vector<Variant> reversedArgs;
  std::vector<DispId> namedIds;
  HResult expected;
  // An index into reversedArgs, not a parameter position: with two arguments, a bad first
  // parameter is reported as 1 and a bad second one as 0.
  std::uint32_t argErr;  // checked for type mismatches

  // GoogleTest finds this by argument-dependent lookup and prints the row's name in place of its
  // raw bytes.
  friend void PrintTo(const BadCall& call, std::ostream* out) { *out << call.name; }
};

class DispatchRejects : public testing::TestWithParam<BadCall> {};

TEST_P(DispatchRejects, MalformedCallsWithoutRunningTheMember) {
  const BadCall& call = GetParam();
  ComPtr<Greeter> greeter = makeObject<Greeter>();
  // The suite's parameter is const, so these are working copies. params points into both vectors,
  // which must not be resized before Invoke returns.
  std::vector<Variant> args = call.reversedArgs;
  std::vector<DispId> named = call.namedIds;
  DispParams params{args.empty() ? nullptr : args.data(), named.empty() ? nullptr : named.data(),
                    static_cast<std::uint32_t>(args.size()),
                    static_cast<std::uint32_t>(named.size())};
  // No row expects 99, so a type mismatch that leaves the argument index unwritten fails the test.
  std::uint32_t argErr = 99;
  // Starts as an integer, so that finding VT_EMPTY afterwards shows the refused call cleared it.
  Variant result = Variant::fromI4(1);
  EXPECT_EQ(greeter->Invoke(call.id, GUID_NULL, 0, call.flags, &params, &result, nullptr, &argErr),
            call.expected);
  if (call.expected == DISP_E_TYPEMISMATCH) {
    EXPECT_EQ(argErr, call.argErr);
  }
  EXPECT_EQ(result.vt, VT_EMPTY);
  // Both fields still hold their starting values, so neither Send nor the Name setter ran.
  EXPECT_EQ(greeter->lastText, u"");
  EXPECT_EQ(greeter->name, u"first");
}

// Two rows turn on named arguments: a property put must name its value DISPID_PROPERTYPUT, and id
// 7 matches neither of Send's parameter positions, 0 and 1. The row name becomes part of the test
// name, so it has to be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Rows, DispatchRejects,
    testing::Values(
        BadCall{"unknown_id", 0x12345, DISPATCH_METHOD, {}, {}, DISP_E_MEMBERNOTFOUND, 0},
        BadCall{"put_to_read_only",
                kHwnd,
                DISPATCH_PROPERTYPUT,
                {Variant::fromI4(1)},
                {DISPID_PROPERTYPUT},
                DISP_E_MEMBERNOTFOUND,
                0},
        BadCall{"no_arguments", kSend, DISPATCH_METHOD, {}, {}, DISP_E_BADPARAMCOUNT, 0},
        BadCall{"too_many",
                kSend,
                DISPATCH_METHOD,
                {Variant::fromI4(1), Variant::fromI4(2), Variant::fromI4(3)},
                {},
                DISP_E_BADPARAMCOUNT,
                0},
        BadCall{"object_for_string",
                kSend,
                DISPATCH_METHOD,
                {Variant::missing(), Variant::fromDispatch(nullptr)},
                {},
                DISP_E_TYPEMISMATCH,
                1},
        BadCall{"string_for_object",
                kSend,
                DISPATCH_METHOD,
                {Variant::fromString(u"no"), Variant::fromString(u"x")},
                {},
                DISP_E_TYPEMISMATCH,
                0},
        BadCall{"required_left_out",
                kSend,
                DISPATCH_METHOD,
                {Variant::missing()},
                {},
                DISP_E_PARAMNOTOPTIONAL,
                0},
        BadCall{"put_without_named_value",
                kName,
                DISPATCH_PROPERTYPUT,
                {Variant::fromString(u"x")},
                {},
                DISP_E_PARAMNOTFOUND,
                0},
        BadCall{"unknown_named",
                kSend,
                DISPATCH_METHOD,
                {Variant::fromString(u"x"), Variant::fromString(u"y")},
                {7},
                DISP_E_PARAMNOTFOUND,
                0}),
    [](const testing::TestParamInfo<BadCall>& info) { return info.param.name; });

TEST(Dispatch, HostErrorBecomesExceptionInformation) {
  ComPtr<Greeter> greeter = makeObject<Greeter>();
  ExcepInfo excep;
  // The Fail handler throws, and Invoke turns that into DISP_E_EXCEPTION. The description is the
  // thrown text, and the source is the name given to Greeter's dispatch table.
  EXPECT_EQ(invokeMethod(greeter.get(), kFail, {}, nullptr, &excep), DISP_E_EXCEPTION);
  EXPECT_EQ(excep.scode, controlError(5));
  EXPECT_EQ(excep.description.view(), u"Invalid procedure call or argument");
  EXPECT_EQ(excep.source.view(), u"Test.Greeter");
}

TEST(MemberTable, GreeterTableIsConsistentAndCollisionsAreFound) {
  EXPECT_EQ(checkMemberTable(Greeter::dispatchTable().members()), "");

  // Three collisions: one id under two names, the same id, name and kind twice, and one name on
  // two ids where only the case differs. A getter and a setter sharing both id and name, as
  // Greeter's Name does, is allowed.
  const MemberDesc sameIdTwoNames[] = {{1, u"A", InvokeKind::Method},
                                       {1, u"B", InvokeKind::PropertyGet}};
  const MemberDesc twiceTheSame[] = {{1, u"A", InvokeKind::Method}, {1, u"A", InvokeKind::Method}};
  const MemberDesc oneNameTwoIds[] = {{1, u"A", InvokeKind::PropertyGet},
                                      {2, u"a", InvokeKind::PropertyPut}};
  for (std::span<const MemberDesc> table :
       {std::span<const MemberDesc>(sameIdTwoNames), std::span<const MemberDesc>(twiceTheSame),
        std::span<const MemberDesc>(oneNameTwoIds)}) {
    std::vector<const MemberDesc*> pointers;
    // Bound by reference so that the stored addresses point into the table; a copy would leave
    // pointers to a dead loop variable.
    for (const MemberDesc& m : table)
      pointers.push_back(&m);
    EXPECT_NE(checkMemberTable(pointers), "");
  }
}

}  // namespace
}  // namespace qv::com
