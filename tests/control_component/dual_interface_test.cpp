// The dual interfaces as a client that trusts the type library calls them: made by ProgID
// through the registration, each member called through the interface's table at the slot
// the registered library gives it, and compared with what Invoke answers for that member.
#include <gmock/gmock.h>

#include "control/quorvane.h"
#include "platform/com/library_locator.h"
#include "platform/com/runtime_library.h"
#include "tests/control_component/component_fixture.h"

namespace qv::testing {
namespace {

namespace typelib = com::typelib;
using com::BSTR;
using com::DispId;
using com::InvokeKind;
using com::VariantBool;
using ::testing::ElementsAre;

// Calls the function in the slot at a vtable offset as a C caller does: the interface
// pointer first, then the member's parameters as the library declares them.
template <class... A>
HResult callSlot(void* object, std::int32_t offset, A... args) {
  using Function = HResult (*)(void*, A...);
  void* const* table = *static_cast<void* const* const*>(object);
  const auto slot = static_cast<std::size_t>(offset) / sizeof(void*);
  return reinterpret_cast<Function>(table[slot])(object, args...);
}

// A BSTR a callee gave back is the caller's to free.
std::u16string take(BSTR text) {
  return com::Bstr::adopt(text).str();
}

std::string u8(const std::u16string& text) {
  return base::toUtf8(text);
}

class DualInterface : public ComponentTest {
 protected:
  void SetUp() override {
    ComponentTest::SetUp();
    auto found =
        typelib::findLibrary(component::kLibraryId, com::registry::Store::fromEnvironment());
    ASSERT_TRUE(found.ok()) << found.error().message;
    // The registered file, as a client would find it, not the module's own model.
    ASSERT_THAT(found->location, ::testing::EndsWith(".qvtl"));
    library_ = std::move(found->library);
    one_ = HostedControl::create(u"Quorvane1");
    two_ = HostedControl::create(u"Quorvane2");
    two_.connect(sinkTwo_);
    one_.put(component::quorvane_id::kTargetWindowName, u"Quorvane2");
    control_ = dual(one_);
    ASSERT_TRUE(control_);
  }
  void TearDown() override {
    control_.reset();
    one_.close();
    two_.close();
    ComponentTest::TearDown();
  }

  static ComPtr<com::IDispatch> dual(const HostedControl& hosted) {
    ComPtr<com::IDispatch> object;
    EXPECT_EQ(hosted.dispatch->QueryInterface(component::kQuorvaneIid, object.putVoid()),
              com::S_OK);
    return object;
  }

  const typelib::TypeInfo& type(std::u16string_view name) const {
    const typelib::TypeInfo* found = library_.findType(name);
    EXPECT_NE(found, nullptr) << u8(std::u16string(name));
    return found ? *found : empty_;
  }
  const typelib::Member& member(std::u16string_view typeName, std::u16string_view name,
                                InvokeKind kind) const {
    for (const typelib::Member& m : type(typeName).members) {
      if (m.name == name && m.kind == kind)
        return m;
    }
    ADD_FAILURE() << "no member " << u8(std::u16string(name));
    return noMember_;
  }
  // The slot of a member past IDispatch's seven, as the library gives it.
  std::int32_t offset(std::u16string_view name, InvokeKind kind,
                      std::u16string_view typeName = u"_Quorvane") const {
    const std::int32_t at = member(typeName, name, kind).vtableOffset;
    EXPECT_GE(at, com::slotOffset(com::kDispatchSlots)) << u8(std::u16string(name));
    return at;
  }
  static Variant invokeGet(com::IDispatch* object, DispId id) {
    Variant value;
    EXPECT_EQ(com::getProperty(object, id, &value), com::S_OK);
    return value;
  }
  ComPtr<com::IDispatch> collectionThroughSlot() {
    com::IDispatch* collection = nullptr;
    EXPECT_EQ(callSlot(control_.get(), offset(u"QVControls", InvokeKind::PropertyGet), &collection),
              com::S_OK);
    return ComPtr<com::IDispatch>::adopt(collection);
  }
  ComPtr<com::IDispatch> firstRecord() {
    ComPtr<com::IDispatch> collection = collectionThroughSlot();
    if (!collection)
      return nullptr;
    Variant item;
    EXPECT_EQ(com::invokeMethod(collection.get(), com::DISPID_VALUE, {Variant::fromI4(1)}, &item),
              com::S_OK);
    return ComPtr<com::IDispatch>(item.asDispatch());
  }

  typelib::Library library_;
  EventSink sinkOne_{component::kQuorvaneEventsIid};
  EventSink sinkTwo_{component::kQuorvaneEventsIid};
  HostedControl one_, two_;
  ComPtr<com::IDispatch> control_;

 private:
  typelib::TypeInfo empty_;
  typelib::Member noMember_;
};

// Every getter the library lists, whatever its place, answers through its slot what Invoke
// answers; a getter in the wrong slot would answer another property or crash.
TEST_F(DualInterface, EveryGetterAnswersThroughItsSlotAsThroughInvoke) {
  ASSERT_EQ(com::invokeMethod(control_.get(), component::quorvane_id::kSendCmdString,
                              {Variant::fromString(u"first text")}),
            com::S_OK);
  for (const HostedControl* hosted : {&one_, &two_}) {
    ComPtr<com::IDispatch> object = dual(*hosted);
    std::size_t called = 0;
    for (const typelib::Member& m : type(u"_Quorvane").members) {
      if (m.kind != InvokeKind::PropertyGet || m.params.size() != 1)
        continue;
      SCOPED_TRACE(u8(m.name));
      const typelib::Type& result = m.params[0].type;
      const Variant expected = invokeGet(object.get(), m.id);
      if (result == typelib::Type{com::VT_BSTR, 1}) {
        BSTR text = nullptr;
        ASSERT_EQ(callSlot(object.get(), m.vtableOffset, &text), com::S_OK);
        EXPECT_EQ(take(text), expected.asString().value());
        ++called;
      } else if (result == typelib::Type{com::VT_I4, 1}) {
        std::int32_t number = -7;
        ASSERT_EQ(callSlot(object.get(), m.vtableOffset, &number), com::S_OK);
        EXPECT_EQ(number, expected.asInt().value());
        ++called;
      }
    }
    // ReceiveString, LocalWindowName, TargetWindowName, CmdString, Hwnd.
    EXPECT_EQ(called, 5u);
  }
  BSTR received = nullptr;
  ASSERT_EQ(
      callSlot(dual(two_).get(), offset(u"ReceiveString", InvokeKind::PropertyGet), &received),
      com::S_OK);
  EXPECT_EQ(take(received), u"first text");
}

// The callee only borrows the caller's string: it is intact after the call, and the caller
// frees it (a second free, or a free of the wrong block, is what the sanitizer build sees).
TEST_F(DualInterface, LetsThroughTheirSlotsSetWhatInvokeReads) {
  for (const typelib::Member& m : type(u"_Quorvane").members) {
    if (m.kind != InvokeKind::PropertyPut)
      continue;
    SCOPED_TRACE(u8(m.name));
    ASSERT_EQ(m.params.size(), 1u);
    ASSERT_EQ(m.params[0].type, (typelib::Type{com::VT_BSTR, 0}));
    const std::u16string wanted = u"Set through the table \u00e9\u2713 " + m.name;
    BSTR value = com::sysAllocString(wanted);
    ASSERT_EQ(callSlot(control_.get(), m.vtableOffset, value), com::S_OK);
    EXPECT_EQ(std::u16string_view(value, com::sysStringLen(value)), wanted);
    com::sysFreeString(value);
    EXPECT_EQ(invokeGet(control_.get(), m.id).asString(), wanted);
  }
  EXPECT_THAT(one_.site->changes,
              ElementsAre("TargetWindowName", "LocalWindowName", "TargetWindowName", "CmdString"));
}

TEST_F(DualInterface, SendCmdStringThroughItsSlot) {
  const std::int32_t send = offset(u"SendCmdString", InvokeKind::Method);
  com::Bstr text(u"by name");
  VariantBool sent = 7;
  // oDirectID left out: no reference at all, or a reference to no object.
  ASSERT_EQ(
      callSlot(control_.get(), send, text.get(), static_cast<com::IDispatch**>(nullptr), &sent),
      com::S_OK);
  EXPECT_EQ(sent, com::VARIANT_TRUE);
  com::IDispatch* none = nullptr;
  sent = 7;
  ASSERT_EQ(callSlot(control_.get(), send, text.get(), &none, &sent), com::S_OK);
  EXPECT_EQ(sent, com::VARIANT_TRUE);
  EXPECT_EQ(none, nullptr);
  EXPECT_THAT(sinkTwo_.lines, ElementsAre("MessageReceived: by name", "MessageReceived: by name"));

  // No peer of that name: False.
  one_.put(component::quorvane_id::kTargetWindowName, u"Nobody");
  ASSERT_EQ(callSlot(control_.get(), send, text.get(), &none, &sent), com::S_OK);
  EXPECT_EQ(sent, com::VARIANT_FALSE);

  // A record from QVControls addresses the peer directly, whatever the target name.
  ComPtr<com::IDispatch> record = firstRecord();
  ASSERT_TRUE(record);
  com::IDispatch* direct = record.get();
  com::Bstr addressed(u"by record");
  ASSERT_EQ(callSlot(control_.get(), send, addressed.get(), &direct, &sent), com::S_OK);
  EXPECT_EQ(sent, com::VARIANT_TRUE);
  EXPECT_EQ(direct, record.get()) << "the methods only read oDirectID";

  // No place for the answer: refused before anything is sent.
  EXPECT_EQ(
      callSlot(control_.get(), send, addressed.get(), &direct, static_cast<VariantBool*>(nullptr)),
      com::E_POINTER);
  EXPECT_THAT(sinkTwo_.lines, ElementsAre("MessageReceived: by name", "MessageReceived: by name",
                                          "MessageReceived: by record"));
}

// _Quorvane is the interface its identifier was published with: a caller that knows the
// status's dispatch id or name gets no member there, and finds it on the control's second
// interface, through Invoke and through its slot alike.
TEST_F(DualInterface, TheLastSendStatusAnswersOnItsOwnInterfaceOnly) {
  const DispId statusId = component::send_status_id::kLastSendStatus;
  for (const com::Guid& iid : {component::kQuorvaneIid, component::kQuorvaneEarlierIid}) {
    ComPtr<com::IDispatch> published;
    ASSERT_EQ(one_.dispatch->QueryInterface(iid, published.putVoid()), com::S_OK);
    Variant value = Variant::fromI4(-7);
    EXPECT_EQ(com::getProperty(published.get(), statusId, &value), com::DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(value.vt, com::VT_EMPTY);
    DispId found = 0;
    EXPECT_EQ(com::idOfName(published.get(), u"LastSendStatus", &found), com::DISP_E_UNKNOWNNAME);
  }

  ComPtr<com::IDispatch> status;
  ASSERT_EQ(one_.dispatch->QueryInterface(component::kSendStatusIid, status.putVoid()), com::S_OK);
  ASSERT_TRUE(status);
  EXPECT_NE(static_cast<void*>(status.get()), static_cast<void*>(control_.get()));
  ComPtr<com::IUnknown> identity, fromStatus;
  ASSERT_EQ(control_->QueryInterface(com::IUnknown::kIid, identity.putVoid()), com::S_OK);
  ASSERT_EQ(status->QueryInterface(com::IUnknown::kIid, fromStatus.putVoid()), com::S_OK);
  EXPECT_EQ(identity.get(), fromStatus.get()) << "one object, whichever interface asks";
  ComPtr<com::IDispatch> back;
  ASSERT_EQ(status->QueryInterface(component::kQuorvaneIid, back.putVoid()), com::S_OK);
  EXPECT_EQ(back.get(), control_.get());
  DispId found = 0;
  ASSERT_EQ(com::idOfName(status.get(), u"LastSendStatus", &found), com::S_OK);
  EXPECT_EQ(found, statusId);
  Variant none;
  EXPECT_EQ(com::getProperty(status.get(), component::quorvane_id::kHwnd, &none),
            com::DISP_E_MEMBERNOTFOUND)
      << "the second interface holds only what _Quorvane does not";

  const std::int32_t slot =
      offset(u"LastSendStatus", InvokeKind::PropertyGet, u"IQuorvaneSendStatus");
  auto readBothWays = [&] {
    std::int32_t throughSlot = -7;
    EXPECT_EQ(callSlot(status.get(), slot, &throughSlot), com::S_OK);
    EXPECT_EQ(invokeGet(status.get(), statusId).asInt(), throughSlot);
    return static_cast<control::SendStatus>(throughSlot);
  };
  const auto send = [&](std::u16string_view target) {
    one_.put(component::quorvane_id::kTargetWindowName, target);
    Variant sent;
    EXPECT_EQ(com::invokeMethod(control_.get(), component::quorvane_id::kSendCmdString,
                                {Variant::fromString(u"how did it go")}, &sent),
              com::S_OK);
  };
  send(u"Nobody");
  EXPECT_EQ(readBothWays(), control::SendStatus::NoTarget);
  send(u"Quorvane2");
  EXPECT_EQ(readBothWays(), control::SendStatus::Delivered);
  EXPECT_THAT(sinkTwo_.lines, ElementsAre("MessageReceived: how did it go"));

  ASSERT_EQ(one_.control->Close(), com::S_OK);
  std::int32_t afterClose = 42;
  EXPECT_EQ(callSlot(status.get(), slot, &afterClose), com::E_UNEXPECTED);
  EXPECT_EQ(afterClose, 0);
}

TEST_F(DualInterface, RequestAckThroughItsSlot) {
  one_.connect(sinkOne_);
  ASSERT_EQ(callSlot(control_.get(), offset(u"RequestAck", InvokeKind::Method),
                     static_cast<com::IDispatch**>(nullptr)),
            com::S_OK);
  ASSERT_EQ(sinkTwo_.lines.size(), 1u);
  EXPECT_THAT(sinkTwo_.lines[0], ::testing::StartsWith("ACKRequested: Quorvane1:"));
  ASSERT_EQ(sinkOne_.lines.size(), 1u);
  EXPECT_THAT(sinkOne_.lines[0], ::testing::StartsWith("MessageReceived: ACK_RECIEVED:Quorvane2:"));
}

// QVControls hands the caller exactly one reference to the run time's Collection.
TEST_F(DualInterface, QVControlsGivesTheCallerOneReferenceToTheRunTimesCollection) {
  ComPtr<com::IDispatch> collection = collectionThroughSlot();
  ASSERT_TRUE(collection);
  EXPECT_EQ(collection->AddRef(), 2u);
  EXPECT_EQ(collection->Release(), 1u);
  ComPtr<com::IDispatch> asCollection;
  ASSERT_EQ(collection->QueryInterface(component::kRuntimeCollectionIid, asCollection.putVoid()),
            com::S_OK);
  EXPECT_EQ(asCollection.get(), collection.get());
  EXPECT_EQ(invokeGet(collection.get(), com::runtime::kCollectionCountId).asInt(), 1);
  asCollection.reset();
  EXPECT_EQ(collection.detach()->Release(), 0u);
}

TEST_F(DualInterface, RecordGettersThroughTheirSlots) {
  ComPtr<com::IDispatch> record = firstRecord();
  ASSERT_TRUE(record);
  ComPtr<com::IDispatch> asRecord;
  ASSERT_EQ(record->QueryInterface(component::kWindowIDIid, asRecord.putVoid()), com::S_OK);
  EXPECT_EQ(asRecord.get(), record.get()) << "the IDispatch handed out is the dual interface";
  std::vector<std::string> seen;
  for (const typelib::Member& m : type(u"_clsWindowID").members) {
    SCOPED_TRACE(u8(m.name));
    const Variant expected = invokeGet(record.get(), m.id);
    if (m.params[0].type.vt == com::VT_BSTR) {
      BSTR text = nullptr;
      ASSERT_EQ(callSlot(record.get(), m.vtableOffset, &text), com::S_OK);
      const std::u16string value = take(text);
      EXPECT_EQ(value, expected.asString().value());
      seen.push_back(u8(m.name) + "=" + u8(value));
    } else {
      std::int32_t number = -7;
      ASSERT_EQ(callSlot(record.get(), m.vtableOffset, &number), com::S_OK);
      EXPECT_EQ(number, expected.asInt().value());
      EXPECT_GT(number, 0);
      seen.push_back(u8(m.name));
    }
  }
  EXPECT_THAT(seen,
              ElementsAre("ParentHwnd", "WindowName=Quorvane2", "Class=ThunderRT6TextBox", "Hwnd"));
}

// Behind the four getters the table holds the library's own setters, which the library
// does not list; through the table they refuse, and the record keeps its fields.
TEST_F(DualInterface, RecordSettersBehindTheGettersRefuseEveryCaller) {
  ComPtr<com::IDispatch> record = firstRecord();
  ASSERT_TRUE(record);
  const std::int32_t last = offset(u"Hwnd", InvokeKind::PropertyGet, u"_clsWindowID");
  const std::int32_t step = com::slotOffset(1);
  const Variant hwnd = invokeGet(record.get(), component::window_id_id::kHwnd);
  const Variant name = invokeGet(record.get(), component::window_id_id::kWindowName);
  com::Bstr text(u"forged");
  EXPECT_EQ(callSlot(record.get(), last + step, std::int32_t{99}), com::E_ACCESSDENIED);
  EXPECT_EQ(callSlot(record.get(), last + 2 * step, text.get()), com::E_ACCESSDENIED);
  EXPECT_EQ(callSlot(record.get(), last + 3 * step, text.get()), com::E_ACCESSDENIED);
  EXPECT_EQ(callSlot(record.get(), last + 4 * step, std::int32_t{99}), com::E_ACCESSDENIED);
  EXPECT_EQ(invokeGet(record.get(), component::window_id_id::kHwnd).asInt(), hwnd.asInt());
  EXPECT_EQ(invokeGet(record.get(), component::window_id_id::kParentHwnd).asInt(),
            two_.getInt(component::quorvane_id::kHwnd));
  EXPECT_EQ(invokeGet(record.get(), component::window_id_id::kWindowName).asString(),
            name.asString());
}

TEST_F(DualInterface, EveryIdentifierOfTheDefaultInterfaceGivesTheSameTable) {
  for (const com::Guid& iid :
       {component::kQuorvaneEarlierIid, com::IDispatch::kIid, component::kQuorvaneIid}) {
    ComPtr<com::IUnknown> object;
    ASSERT_EQ(one_.dispatch->QueryInterface(iid, object.putVoid()), com::S_OK);
    EXPECT_EQ(static_cast<void*>(object.get()), static_cast<void*>(control_.get()));
  }
  std::int32_t hwnd = 0;
  ASSERT_EQ(callSlot(control_.get(), offset(u"Hwnd", InvokeKind::PropertyGet), &hwnd), com::S_OK);
  EXPECT_EQ(hwnd, one_.getInt(component::quorvane_id::kHwnd));
}

// Calls through the table take no reference of their own and leave none behind.
TEST_F(DualInterface, SlotCallsLeaveTheReferenceCountAsTheyFoundIt) {
  auto references = [&] {
    control_->AddRef();
    return control_->Release();
  };
  const std::uint32_t before = references();
  BSTR text = nullptr;
  ASSERT_EQ(callSlot(control_.get(), offset(u"LocalWindowName", InvokeKind::PropertyGet), &text),
            com::S_OK);
  com::sysFreeString(text);
  collectionThroughSlot().reset();
  com::Bstr value(u"counted");
  ASSERT_EQ(callSlot(control_.get(), offset(u"CmdString", InvokeKind::PropertyPut), value.get()),
            com::S_OK);
  EXPECT_EQ(references(), before);
}

// Once closed the control answers no member; every out-parameter is emptied all the same,
// so a caller that frees what it got back frees nothing it does not own.
TEST_F(DualInterface, FailedCallsLeaveTheirOutParametersEmpty) {
  ASSERT_EQ(one_.control->Close(), com::S_OK);
  BSTR text = reinterpret_cast<BSTR>(std::uintptr_t{0x10});
  EXPECT_EQ(callSlot(control_.get(), offset(u"LocalWindowName", InvokeKind::PropertyGet), &text),
            com::E_UNEXPECTED);
  EXPECT_EQ(text, nullptr);
  std::int32_t hwnd = 42;
  EXPECT_EQ(callSlot(control_.get(), offset(u"Hwnd", InvokeKind::PropertyGet), &hwnd),
            com::E_UNEXPECTED);
  EXPECT_EQ(hwnd, 0);
  com::IDispatch* collection = reinterpret_cast<com::IDispatch*>(std::uintptr_t{0x10});
  EXPECT_EQ(callSlot(control_.get(), offset(u"QVControls", InvokeKind::PropertyGet), &collection),
            com::E_UNEXPECTED);
  EXPECT_EQ(collection, nullptr);
  EXPECT_EQ(callSlot(control_.get(), offset(u"Hwnd", InvokeKind::PropertyGet),
                     static_cast<std::int32_t*>(nullptr)),
            com::E_POINTER);
}

// A sink that drops the caller's last reference from inside the event that a slot call
// raised: the control stays alive until the call has returned.
TEST_F(DualInterface, ASinkMayDropTheLastReferenceDuringASlotCall) {
  class DroppingSink final : public EventSink {
   public:
    DroppingSink() : EventSink(component::kQuorvaneEventsIid) {}
    HResult Invoke(DispId id, const com::Guid& iid, std::uint32_t lcid, std::uint16_t flags,
                   com::DispParams* params, Variant* result, com::ExcepInfo* excep,
                   std::uint32_t* argErr) override {
      held.reset();
      return EventSink::Invoke(id, iid, lcid, flags, params, result, excep, argErr);
    }
    ComPtr<com::IDispatch> held;
  } sink;
  HostedControl hosted = HostedControl::create(u"Quorvane3");
  hosted.connect(sink);
  sink.held = dual(hosted);
  void* raw = sink.held.get();
  // Only the sink holds the control now.
  hosted.point.reset();
  hosted.control.reset();
  hosted.dispatch.reset();
  com::Bstr text(u"to myself");
  EXPECT_EQ(callSlot(raw, offset(u"CmdString", InvokeKind::PropertyPut), text.get()), com::S_OK);
  EXPECT_FALSE(sink.held);
  EXPECT_THAT(sink.lines, ElementsAre("MessageReceived: to myself"));
}

}  // namespace
}  // namespace qv::testing
