// A dual interface made from a member table: each row's slot, called as a C caller calls
// it, runs the row as Invoke does, with the types, results and failures the library gives.
#include "platform/com/dual.h"

#include <gmock/gmock.h>

#include "platform/com/type_library.h"
#include "platform/host/host_error.h"

namespace qv::com {
namespace {

// The state the row handlers work on. The handlers capture nothing, so whatever a test wants to
// see of a call has to be recorded here.
struct Box {
  std::u16string text = u"start";
  std::int32_t number = 5;
  std::int32_t secret = 0;
  ComPtr<IDispatch> kept;
  bool peekMissing = false;
};

constexpr ParamDesc kTextValue[] = {{u"value", kBstrType}};
constexpr ParamDesc kNumberValue[] = {{u"value", kI4Type}};
// Times is a 16-bit integer in the slot's signature, though the handler reads it through int32.
constexpr ParamDesc kJoinParams[] = {
    {u"Text", kBstrType}, {u"Times", kI2Type}, {u"Loud", kBoolType}};
constexpr ParamDesc kKeepParams[] = {{u"Object", kDispatchType}};
// In, out and optional together: a slot caller passes an IDispatch**, which may itself be null.
constexpr ParamDesc kPeekParams[] = {
    {u"Target", interfaceType(u"_Peer", 2),
     PARAMFLAG_FIN | PARAMFLAG_FOUT | PARAMFLAG_FOPT | PARAMFLAG_FHASDEFAULT, kNoObject}};

// Invoke takes these ids while callRow takes row positions. Text uses id 1 for rows 0 and 1; from
// Number on, the id and the row position are equal.
constexpr DispId kText = 1, kNumber = 2, kJoin = 3, kFail = 4, kKeep = 5, kSecret = 6, kPeek = 7,
                 kLast = 8;

// Row order fixes the vtable order, so inserting or moving a row shifts the positions the tests
// pass to callRow. A row with a result type gets one more slot argument at the end, a pointer to
// receive the result; Keep has none and takes just its object.
constexpr DispatchMember<Box> kRows[] = {
    {{kText, u"Text", InvokeKind::PropertyGet, {}, kBstrType},
     [](Box& box, DispArgs&, Variant& result) {
       result = Variant::fromString(box.text);
       return S_OK;
     }},
    {{kText, u"Text", InvokeKind::PropertyPut, kTextValue},
     [](Box& box, DispArgs& args, Variant&) {
       box.text = args.string(0);
       return S_OK;
     }},
    {{kNumber, u"Number", InvokeKind::PropertyGet, {}, kI4Type},
     [](Box& box, DispArgs&, Variant& result) {
       result = Variant::fromI4(box.number);
       return S_OK;
     }},
    {{kJoin, u"Join", InvokeKind::Method, kJoinParams, kBstrType},
     [](Box&, DispArgs& args, Variant& result) {
       std::u16string out;
       // Text "ab" with Times 3 gives "ababab", and Loud then adds "!". Zero or a negative count
       // gives an empty string.
       for (std::int32_t i = 0; i < args.int32(1); ++i)
         out += args.string(0);
       result = Variant::fromString(args.boolean(2) ? out + u"!" : out);
       return S_OK;
     }},
    {{kFail, u"Fail", InvokeKind::Method, {}, kI4Type},
     [](Box&, DispArgs&, Variant&) -> HResult {
       // The lambda needs its written return type: with a body that only throws, the type would be
       // deduced as void and would not fit the handler signature.
       throw host::HostError(host::error_number::kInvalidArgument, "no");
     }},
    {{kKeep, u"Keep", InvokeKind::Method, kKeepParams},
     [](Box& box, DispArgs& args, Variant&) {
       // The argument is borrowed for the length of the call, so the ComPtr takes the reference
       // that keeps the object alive afterwards.
       box.kept = ComPtr<IDispatch>(args.object(0));
       return S_OK;
     }},
    // Holds its slot; neither Invoke nor the library sees it.
    {{kSecret,
      u"Secret",
      InvokeKind::PropertyPut,
      kNumberValue,
      kVoidType,
      0,
      {},
      MemberScope::Internal},
     [](Box& box, DispArgs& args, Variant&) {
       box.secret = args.int32(0);
       return S_OK;
     }},
    {{kPeek, u"Peek", InvokeKind::Method, kPeekParams, kBoolType},
     [](Box& box, DispArgs& args, Variant& result) {
       // Missing and null are different answers: a null IDispatch** counts as missing, while a
       // pointer to a null object does not, though object(0) is null in both cases.
       box.peekMissing = args.missing(0);
       result = Variant::fromBool(args.object(0) != nullptr);
       return S_OK;
     }},
    {{kLast, u"Last", InvokeKind::PropertyGet, {}, kDispatchType},
     [](Box& box, DispArgs&, Variant& result) {
       result = Variant::fromDispatch(box.kept.get());
       return S_OK;
     }},
};

// A constant with static storage, because DualImpl takes the table as a template argument.
constexpr DispatchTable<Box> kTable(kRows, u"Test.Box");

// Declares no methods of its own: the row slots come from DualImpl and are reached by position,
// not by C++ name.
class IBox : public IDispatch {
 public:
  using Base = IDispatch;
  static constexpr Guid kIid = "{5A0C6E00-0000-4D00-8000-00000000D001}"_guid;

 protected:
  // Protected and not virtual: nobody can delete through the interface, and a virtual destructor
  // would take vtable entries where the rows' slots begin.
  ~IBox() = default;
};

class BoxObject final : public ComObject<DualImpl<BoxObject, kTable, IBox>> {
 public:
  // The object the rows run on. Null means that no member can answer, and both the slots and
  // Invoke then return E_UNEXPECTED.
  Box* memberTarget() { return open ? &box : nullptr; }
  Box box;
  bool open = true;
};

// The row's slot: IDispatch's seven first, then the rows in table order.
template <class... A>
HResult callRow(IUnknown* object, std::size_t row, A... args) {
  using Function = HResult (*)(void*, A...);
  // The first word of the object is its vtable pointer, so the interface passed in must be the one
  // whose table holds the rows.
  void* const* table = *reinterpret_cast<void* const* const*>(object);
  // The function type is deduced from the arguments, so callers must pass the exact types the slot
  // declares. That is why the tests write std::int16_t{3} and static_cast<BSTR>(nullptr): a bare 3
  // or nullptr would call the slot through a different signature.
  return reinterpret_cast<Function>(table[kDispatchSlots + row])(object, args...);
}

std::u16string take(BSTR text) {
  // Takes over a string the callee handed out, copies its text and frees it as the temporary goes.
  return Bstr::adopt(text).str();
}

std::uint32_t referencesOf(IUnknown* object) {
  // The count can be read only from what Release returns, so a reference is added first and the
  // total ends up unchanged.
  object->AddRef();
  return object->Release();
}

class DualTable : public ::testing::Test {
 protected:
  // Declared first because the two members below are initialized from it. They borrow from the
  // object, and this reference keeps it alive.
  ComPtr<BoxObject> object = makeObject<BoxObject>();
  IBox* box = object.get();
  Box& state = object->box;
};

TEST_F(DualTable, ValuesGoInAndComeBackAsTheRowsDeclareThem) {
  BSTR text = nullptr;
  ASSERT_EQ(callRow(box, 0, &text), S_OK);
  EXPECT_EQ(take(text), u"start");

  Bstr value(u"n\u00e9w");
  ASSERT_EQ(callRow(box, 1, value.get()), S_OK);
  EXPECT_EQ(state.text, u"n\u00e9w");
  EXPECT_EQ(value.view(), u"n\u00e9w") << "the callee only borrows a string passed in";
  // A null BSTR is the empty string.
  ASSERT_EQ(callRow(box, 1, static_cast<BSTR>(nullptr)), S_OK);
  EXPECT_EQ(state.text, u"");

  std::int32_t number = 0;
  // Row 2 is Number's getter; its result type is a 32-bit integer, so the slot takes a pointer to
  // one.
  ASSERT_EQ(callRow(box, 2, &number), S_OK);
  EXPECT_EQ(number, 5);

  Bstr word(u"ab");
  ASSERT_EQ(callRow(box, 3, word.get(), std::int16_t{3}, VARIANT_TRUE, &text), S_OK);
  EXPECT_EQ(take(text), u"ababab!");
  ASSERT_EQ(callRow(box, 3, word.get(), std::int16_t{1}, VARIANT_FALSE, &text), S_OK);
  EXPECT_EQ(take(text), u"ab");
}

TEST_F(DualTable, ObjectsPassedInAreBorrowedAndObjectsGivenBackAreTheCallers) {
  ComPtr<BoxObject> other = makeObject<BoxObject>();
  IDispatch* peer = other.get();
  // The counts below are compared with this starting point, so the test does not depend on how
  // many references a new object has.
  const std::uint32_t before = referencesOf(peer);
  ASSERT_EQ(callRow(box, 5, peer), S_OK);
  EXPECT_EQ(referencesOf(peer), before + 1) << "the handler keeps one reference of its own";

  IDispatch* given = nullptr;
  ASSERT_EQ(callRow(box, 8, &given), S_OK);
  EXPECT_EQ(given, peer);
  EXPECT_EQ(referencesOf(peer), before + 2) << "one more, for the caller to release";
  given->Release();

  // An optional object by reference: no reference, a reference to none, or an object.
  VariantBool found = 7;
  // found starts at 7, neither VARIANT_TRUE nor VARIANT_FALSE, so the first check also proves that
  // the slot wrote its result.
  ASSERT_EQ(callRow(box, 7, static_cast<IDispatch**>(nullptr), &found), S_OK);
  EXPECT_EQ(found, VARIANT_FALSE);
  EXPECT_TRUE(state.peekMissing);
  IDispatch* none = nullptr;
  ASSERT_EQ(callRow(box, 7, &none, &found), S_OK);
  EXPECT_EQ(found, VARIANT_FALSE);
  EXPECT_FALSE(state.peekMissing);
  ASSERT_EQ(callRow(box, 7, &peer, &found), S_OK);
  EXPECT_EQ(found, VARIANT_TRUE);
  EXPECT_EQ(peer, other.get());
  // Once Box lets go of its reference the count must be back at the start, which shows that none
  // of the calls above leaked one, the by-reference ones included.
  state.kept.reset();
  EXPECT_EQ(referencesOf(peer), before);
}

TEST_F(DualTable, AnErrorRaisedComesBackAsItsOwnCodeAndEmptiesTheResult) {
  std::int32_t number = 42;
  // A slot has no exception information to fill, so the error's own code is the return value. The
  // 42 turning into 0 shows that the result is cleared on failure.
  EXPECT_EQ(callRow(box, 4, &number), controlError(host::error_number::kInvalidArgument));
  EXPECT_EQ(number, 0);
  // Invoke tells the same failure through its exception information.
  Variant result;
  ExcepInfo excep;
  EXPECT_EQ(invokeMethod(box, kFail, {}, &result, &excep), DISP_E_EXCEPTION);
  EXPECT_EQ(excep.scode, controlError(host::error_number::kInvalidArgument));
}

TEST_F(DualTable, NoPlaceForTheResultIsRefusedBeforeTheMemberRuns) {
  Bstr word(u"ab");
  EXPECT_EQ(
      callRow(box, 3, word.get(), std::int16_t{1}, VARIANT_FALSE, static_cast<BSTR*>(nullptr)),
      E_POINTER);
  // The null first argument would make Peek set peekMissing if it ran, so the flag staying false
  // proves that the check for the result pointer comes first.
  EXPECT_EQ(callRow(box, 7, static_cast<IDispatch**>(nullptr), static_cast<VariantBool*>(nullptr)),
            E_POINTER);
  EXPECT_FALSE(state.peekMissing) << "Peek did not run";
}

TEST_F(DualTable, AnObjectThatAnswersNoMemberEmptiesEveryResult) {
  object->open = false;
  // A made-up address that is not followed; it is there so that a null afterwards can come only
  // from the slot writing it.
  BSTR text = reinterpret_cast<BSTR>(std::uintptr_t{0x10});
  EXPECT_EQ(callRow(box, 0, &text), E_UNEXPECTED);
  EXPECT_EQ(text, nullptr);
  IDispatch* given = reinterpret_cast<IDispatch*>(std::uintptr_t{0x10});
  EXPECT_EQ(callRow(box, 8, &given), E_UNEXPECTED);
  EXPECT_EQ(given, nullptr);
  Variant value;
  // Invoke asks for the same target and must give the same answer as the slots.
  EXPECT_EQ(getProperty(box, kText, &value), E_UNEXPECTED);
}

// An internal row keeps its slot, and the rows after it keep theirs; only the table
// reaches it.
TEST_F(DualTable, AnInternalRowHoldsItsSlotButNeitherInvokeNorTheLibrarySeesIt) {
  // Row 6 is Secret's setter. The 9 stored here must survive the refused put of 1 below.
  ASSERT_EQ(callRow(box, 6, std::int32_t{9}), S_OK);
  EXPECT_EQ(state.secret, 9);
  EXPECT_EQ(putProperty(box, kSecret, Variant::fromI4(1)), DISP_E_MEMBERNOTFOUND);
  DispId id = 0;
  EXPECT_EQ(idOfName(box, u"Secret", &id), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(state.secret, 9);

  // The library description leaves out the internal row but keeps the gap: Keep is at row 5 and
  // the next member, Peek, at row 7.
  const std::vector<typelib::Member> members =
      typelib::membersFromTable(kTable.members(), typelib::TypeKind::DualInterface);
  std::vector<std::pair<std::string, std::int32_t>> slots;
  // The names are plain ASCII, so narrowing them one character at a time loses nothing.
  for (const typelib::Member& m : members)
    slots.emplace_back(std::string(m.name.begin(), m.name.end()), m.vtableOffset);
  // Turns a row position into the offset the library records: Peek, at row 7, comes after the
  // seven IDispatch slots and so lies in slot 14, counting from 0.
  const auto at = [](std::size_t row) { return slotOffset(kDispatchSlots + row); };
  EXPECT_THAT(slots, ::testing::ElementsAre(std::pair<std::string, std::int32_t>{"Text", at(0)},
                                            std::pair<std::string, std::int32_t>{"Text", at(1)},
                                            std::pair<std::string, std::int32_t>{"Number", at(2)},
                                            std::pair<std::string, std::int32_t>{"Join", at(3)},
                                            std::pair<std::string, std::int32_t>{"Fail", at(4)},
                                            std::pair<std::string, std::int32_t>{"Keep", at(5)},
                                            std::pair<std::string, std::int32_t>{"Peek", at(7)},
                                            std::pair<std::string, std::int32_t>{"Last", at(8)}));
}

// IDispatch's own slots stay where every caller expects them.
TEST_F(DualTable, TheFirstSevenSlotsAreIUnknownsAndIDispatchs) {
  ComPtr<IDispatch> asDispatch;
  ASSERT_EQ(box->QueryInterface(IDispatch::kIid, asDispatch.putVoid()), S_OK);
  // Both pointers must be the same address, so that a caller holding either one finds the same
  // table.
  EXPECT_EQ(static_cast<void*>(asDispatch.get()), static_cast<void*>(box));
  using Get = HResult (*)(void*, DispId, const Guid&, std::uint32_t, std::uint16_t, DispParams*,
                          Variant*, ExcepInfo*, std::uint32_t*);
  void* const* table = *reinterpret_cast<void* const* const*>(box);
  Variant value;
  DispParams none;
  std::uint32_t argErr = 0;
  // Slot 6 is Invoke, after the three IUnknown methods, GetTypeInfoCount, GetTypeInfo and
  // GetIDsOfNames.
  ASSERT_EQ(reinterpret_cast<Get>(table[6])(box, kNumber, GUID_NULL, 0, DISPATCH_PROPERTYGET, &none,
                                            &value, nullptr, &argErr),
            S_OK);
  EXPECT_EQ(value.asInt(), 5);
  using Count = std::uint32_t (*)(void*);
  // Slots 1 and 2 are AddRef and Release. Each returns the new count, so the second must be one
  // below the first, and the pair leaves the object as it was.
  const std::uint32_t held = reinterpret_cast<Count>(table[1])(box);
  EXPECT_EQ(reinterpret_cast<Count>(table[2])(box), held - 1);
}

}  // namespace
}  // namespace qv::com
