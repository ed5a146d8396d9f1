// The control as a container sees it: made by ProgID from the registered module, driven
// only by dispatch id, its events received through connection points.
#include <dlfcn.h>

#include <gmock/gmock.h>
#include <cstdio>
#include <fstream>

#include "control/component/ids.h"
#include "platform/com/class_factory.h"
#include "platform/com/server.h"
#include "platform/host/library_main.h"
#include "tests/control_component/component_fixture.h"

namespace qv::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace id = component::quorvane_id;

// Two controls are driven purely through IDispatch, and whatever they raise is gathered as text
// lines in one sink per control. A put or a call on the first control travels to the second by
// target name or by a passed record, and the tests then compare the returned Variant, the sink
// lines and the site's change list. The fixture sites both controls before it sets the target, and
// closes both before the base fixture is torn down. The later tests build their own controls to
// check interface identifiers, the container's lifecycle calls, creation from outside and the
// module's unload and load counts.
class ControlThroughModule : public ComponentTest {
 protected:
  void SetUp() override {
    ComponentTest::SetUp();
    one_ = HostedControl::create(u"Quorvane1");
    two_ = HostedControl::create(u"Quorvane2");
    one_.connect(sinkOne_);
    two_.connect(sinkTwo_);
    // This put is itself reported to the site, so a test that checks one_.site->changes finds
    // "TargetWindowName" first, ahead of its own writes.
    one_.put(id::kTargetWindowName, u"Quorvane2");
  }
  void TearDown() override {
    // The controls are closed while the base fixture's environment still exists; the base TearDown
    // has to come last.
    one_.close();
    two_.close();
    ComponentTest::TearDown();
  }

  // The sinks are declared before the controls, so they are destroyed after them and no control is
  // left connected to a dead sink.
  EventSink sinkOne_{component::kQuorvaneEventsIid};
  EventSink sinkTwo_{component::kQuorvaneEventsIid};
  HostedControl one_, two_;
};

TEST_F(ControlThroughModule, PropertiesReadAndWriteByDispatchId) {
  EXPECT_EQ(one_.getString(id::kLocalWindowName), u"Quorvane1");
  EXPECT_EQ(one_.getString(id::kTargetWindowName), u"Quorvane2");
  one_.put(id::kLocalWindowName, u"Renamed");
  EXPECT_EQ(one_.getString(id::kLocalWindowName), u"Renamed");
  EXPECT_GT(one_.getInt(id::kHwnd), 0);
  EXPECT_EQ(one_.getString(id::kReceiveString), u"");
  // The first entry comes from SetUp and the second from the rename above. Reads add nothing to
  // the list.
  EXPECT_THAT(one_.site->changes, ElementsAre("TargetWindowName", "LocalWindowName"));
  // Read-only properties refuse a let.
  EXPECT_EQ(com::putProperty(one_.dispatch.get(), id::kHwnd, Variant::fromI4(5)),
            com::DISP_E_MEMBERNOTFOUND);
}

TEST_F(ControlThroughModule, SendWithDirectIdOmittedGoesByTargetName) {
  Variant sent;
  // Only the text is passed, so the control has to look its peer up by TargetWindowName, which
  // SetUp made Quorvane2.
  ASSERT_EQ(
      com::invokeMethod(one_.dispatch.get(), 1610809361, {Variant::fromString(u"hello")}, &sent),
      com::S_OK);
  EXPECT_EQ(sent.asBool(), true);
  EXPECT_THAT(sinkTwo_.lines, ElementsAre("MessageReceived: hello"));
  EXPECT_EQ(two_.getString(id::kReceiveString), u"hello");

  // Omitted the other way: the missing-argument marker in the optional's place.
  ASSERT_EQ(com::invokeMethod(one_.dispatch.get(), id::kSendCmdString,
                              {Variant::fromString(u"again"), Variant::missing()}, &sent),
            com::S_OK);
  EXPECT_THAT(sinkTwo_.lines, ElementsAre("MessageReceived: hello", "MessageReceived: again"));

  one_.put(id::kTargetWindowName, u"Nobody");
  // A peer that cannot be found is an answer, not a failure: the call returns S_OK and the Variant
  // holds False.
  ASSERT_EQ(com::invokeMethod(one_.dispatch.get(), id::kSendCmdString,
                              {Variant::fromString(u"lost")}, &sent),
            com::S_OK);
  EXPECT_EQ(sent.asBool(), false);
}

// One call makes a round trip. The first control asks, the second raises ACKRequested with the
// asker's name and replies, and the reply reaches the first as MessageReceived. The spelling
// ACK_RECIEVED is part of the text sent, so it has to be matched as it stands. What follows each
// name is left uncompared.
TEST_F(ControlThroughModule, RequestAckRaisesBothEvents) {
  ASSERT_EQ(com::invokeMethod(one_.dispatch.get(), id::kRequestAck, {}), com::S_OK);
  ASSERT_EQ(sinkTwo_.lines.size(), 1u);
  EXPECT_THAT(sinkTwo_.lines[0], HasSubstr("ACKRequested: Quorvane1:"));
  ASSERT_EQ(sinkOne_.lines.size(), 1u);
  EXPECT_THAT(sinkOne_.lines[0], HasSubstr("MessageReceived: ACK_RECIEVED:Quorvane2:"));
}

TEST_F(ControlThroughModule, CmdStringFeedsTheControlsOwnBox) {
  one_.put(id::kCmdString, u"to myself");
  EXPECT_EQ(one_.getString(id::kCmdString), u"to myself");
  // The control that was written to hears the text itself, although its target is still Quorvane2.
  EXPECT_THAT(sinkOne_.lines, ElementsAre("MessageReceived: to myself"));
}

// QVControls hands out the library's records; each goes back as oDirectID by value or by
// reference, and a caller's own object is read through its Hwnd getter only.
TEST_F(ControlThroughModule, QVControlsRecordsServeAsDirectAddresses) {
  Variant collection;
  ASSERT_EQ(com::getProperty(one_.dispatch.get(), id::kQVControls, &collection), com::S_OK);
  // This raw pointer comes out of the Variant, which stays in scope for as long as list is used.
  com::IDispatch* list = collection.asDispatch();
  ASSERT_NE(list, nullptr);
  Variant count;
  ASSERT_EQ(com::getProperty(list, 1, &count), com::S_OK);
  // Two controls are alive, but the one that is asked leaves itself out, so the count is 1.
  ASSERT_EQ(count.asInt(), 1);
  Variant item;
  // Items are numbered from 1. With a count of 1, item 1 is Quorvane2 and item 2, tried further
  // down, is the first one past the end.
  ASSERT_EQ(com::invokeMethod(list, com::DISPID_VALUE, {Variant::fromI4(1)}, &item), com::S_OK);
  com::IDispatch* record = item.asDispatch();
  ASSERT_NE(record, nullptr);
  Variant name;
  ASSERT_EQ(com::getProperty(record, component::window_id_id::kWindowName, &name), com::S_OK);
  EXPECT_EQ(name.asString(), u"Quorvane2");
  // The record's setters are the library's own; the dispatch surface has none.
  EXPECT_EQ(com::putProperty(record, component::window_id_id::kHwnd, Variant::fromI4(1)),
            com::DISP_E_MEMBERNOTFOUND);
  Variant outOfRange;
  EXPECT_EQ(com::invokeMethod(list, com::DISPID_VALUE, {Variant::fromI4(2)}, &outOfRange),
            com::DISP_E_EXCEPTION);

  // With a target name that matches nobody, delivery can only be due to the record passed as the
  // second argument.
  one_.put(id::kTargetWindowName, u"Nobody");
  Variant sent;
  ASSERT_EQ(
      com::invokeMethod(one_.dispatch.get(), id::kSendCmdString,
                        {Variant::fromString(u"by value"), Variant::fromDispatch(record)}, &sent),
      com::S_OK);
  EXPECT_EQ(sent.asBool(), true);
  // The by-reference Variant carries the address of this variable, so the variable has to outlive
  // the call.
  com::IDispatch* slot = record;
  ASSERT_EQ(com::invokeMethod(one_.dispatch.get(), id::kSendCmdString,
                              {Variant::fromString(u"by reference"), Variant::byRefDispatch(&slot)},
                              &sent),
            com::S_OK);
  EXPECT_THAT(sinkTwo_.lines,
              ElementsAre("MessageReceived: by value", "MessageReceived: by reference"));
}

TEST_F(ControlThroughModule, AForeignRecordIsReadThroughItsHwndGetter) {
  Variant collection;
  ASSERT_EQ(com::getProperty(one_.dispatch.get(), id::kQVControls, &collection), com::S_OK);
  Variant item;
  // Id 0 is DISPID_VALUE, the default member, which takes the item number.
  ASSERT_EQ(com::invokeMethod(collection.asDispatch(), 0, {Variant::fromI4(1)}, &item), com::S_OK);
  Variant boxHwnd;
  ASSERT_EQ(com::getProperty(item.asDispatch(), component::window_id_id::kHwnd, &boxHwnd),
            com::S_OK);

  // A caller's look-alike: answers only Hwnd, through the sink's Invoke shape.
  class ForeignRecord final : public com::IDispatch {
   public:
    explicit ForeignRecord(std::int32_t hwnd) : hwnd_(hwnd) {}
    // The object knows two interfaces and clears the out pointer before refusing another, as COM
    // requires.
    HResult QueryInterface(const com::Guid& iid, void** out) override {
      *out = nullptr;
      if (iid != com::IUnknown::kIid && iid != com::IDispatch::kIid)
        return com::E_NOINTERFACE;
      *out = this;
      return com::S_OK;
    }
    // The object lives on the stack, so the counts are fixed numbers and no Release can destroy
    // it. It must simply outlast the calls that use it.
    std::uint32_t AddRef() override { return 2; }
    std::uint32_t Release() override { return 1; }
    HResult GetTypeInfoCount(std::uint32_t* n) override {
      *n = 0;
      return com::S_OK;
    }
    HResult GetTypeInfo(std::uint32_t, std::uint32_t, void** info) override {
      *info = nullptr;
      return com::E_NOTIMPL;
    }
    // Names cannot be resolved here, so the handle can be had only through its dispatch id.
    HResult GetIDsOfNames(const com::Guid&, const char16_t* const*, std::uint32_t, std::uint32_t,
                          com::DispId*) override {
      return com::E_NOTIMPL;
    }
    HResult Invoke(com::DispId id, const com::Guid&, std::uint32_t, std::uint16_t flags,
                   com::DispParams*, Variant* result, com::ExcepInfo*, std::uint32_t*) override {
      // The id is noted before it is judged, so a request for any other member would show up in
      // the list even though it is refused.
      asked.push_back(id);
      // The flags are tested as a bit, because a caller may combine a property get with a method
      // call.
      if (id != component::window_id_id::kHwnd || !(flags & com::DISPATCH_PROPERTYGET))
        return com::DISP_E_MEMBERNOTFOUND;
      *result = Variant::fromI4(hwnd_);
      return com::S_OK;
    }
    std::vector<com::DispId> asked;

   private:
    std::int32_t hwnd_;
  } foreign(boxHwnd.asInt().value_or(0));

  one_.put(id::kTargetWindowName, u"Nobody");
  Variant sent;
  ASSERT_EQ(
      com::invokeMethod(one_.dispatch.get(), id::kSendCmdString,
                        {Variant::fromString(u"foreign"), Variant::fromDispatch(&foreign)}, &sent),
      com::S_OK);
  EXPECT_EQ(sent.asBool(), true);
  // One entry means Invoke was called once, for Hwnd; a second read or a try at WindowName would
  // fail this.
  EXPECT_THAT(foreign.asked, ElementsAre(component::window_id_id::kHwnd));
  EXPECT_THAT(sinkTwo_.lines, ElementsAre("MessageReceived: foreign"));
}

TEST_F(ControlThroughModule, NothingAnswersAfterClose) {
  // A reference of the test's own keeps the object alive past close, so the calls below reach a
  // closed control and not freed memory.
  ComPtr<com::IDispatch> kept = one_.dispatch;
  // TearDown closes one_ again, so closing a HostedControl twice has to be harmless.
  one_.close();
  Variant value;
  EXPECT_EQ(com::getProperty(kept.get(), id::kLocalWindowName, &value), com::E_UNEXPECTED);
  EXPECT_EQ(com::invokeMethod(kept.get(), id::kRequestAck, {}), com::E_UNEXPECTED);
}

// Both identifiers of the default interface reach one object with the same members; sinks
// connected under either event identifier get every event.
class EarlierIdentifiers : public ComponentTest, public ::testing::WithParamInterface<com::Guid> {};

TEST_P(EarlierIdentifiers, EventSinkUnderEitherIdentifierReceivesBothEvents) {
  HostedControl sender = HostedControl::create(u"Sender");
  HostedControl receiver = HostedControl::create(u"Receiver");
  // Each sink is built with the same identifier it is then connected under, so the whole test runs
  // once per identifier.
  EventSink senderSink(GetParam()), receiverSink(GetParam());
  sender.connect(senderSink, GetParam());
  receiver.connect(receiverSink, GetParam());
  sender.put(id::kTargetWindowName, u"Receiver");

  ASSERT_EQ(
      com::invokeMethod(sender.dispatch.get(), id::kSendCmdString, {Variant::fromString(u"text")}),
      com::S_OK);
  ASSERT_EQ(com::invokeMethod(sender.dispatch.get(), id::kRequestAck, {}), com::S_OK);
  // The receiver hears two events in the order of the calls, the text and then the request. The
  // sender hears one, the reply.
  ASSERT_EQ(receiverSink.lines.size(), 2u);
  EXPECT_EQ(receiverSink.lines[0], "MessageReceived: text");
  EXPECT_THAT(receiverSink.lines[1], HasSubstr("ACKRequested: Sender:"));
  ASSERT_EQ(senderSink.lines.size(), 1u);
  EXPECT_THAT(senderSink.lines[0], HasSubstr("MessageReceived: ACK_RECIEVED:Receiver:"));
  sender.close();
  receiver.close();
}

INSTANTIATE_TEST_SUITE_P(EventIds, EarlierIdentifiers,
                         ::testing::Values(component::kQuorvaneEventsIid,
                                           component::kQuorvaneEventsEarlierIid));

TEST_F(ComponentTest, BothDefaultInterfaceIdentifiersReachTheSameMembers) {
  HostedControl hosted = HostedControl::create(u"Quorvane1");
  ComPtr<com::IDispatch> current, earlier;
  ASSERT_EQ(hosted.dispatch->QueryInterface(component::kQuorvaneIid, current.putVoid()), com::S_OK);
  ASSERT_EQ(hosted.dispatch->QueryInterface(component::kQuorvaneEarlierIid, earlier.putVoid()),
            com::S_OK);
  // Equal pointers mean that one object and one function table serve both identifiers.
  EXPECT_EQ(current.get(), earlier.get());
  Variant name;
  ASSERT_EQ(com::getProperty(earlier.get(), id::kLocalWindowName, &name), com::S_OK);
  EXPECT_EQ(name.asString(), u"Quorvane1");
  ComPtr<com::IDispatch> none;
  // The event interface is implemented by sinks and only called by the control, so asking the
  // control for it is refused.
  EXPECT_EQ(hosted.dispatch->QueryInterface(component::kQuorvaneEventsIid, none.putVoid()),
            com::E_NOINTERFACE);
  hosted.close();
}

// The container's side of the lifecycle: ambient name and mode, the extender, the saved bag,
// the native parent window.
TEST_F(ComponentTest, ContainerDrivesTheLifecycle) {
  const Hwnd form = desktop().createWindow({"QtForm", "Form"});
  auto saved = com::makeObject<MemoryBag>();
  saved->bag.write(u"LocalWindowName", u"Stored", u"");
  HostedControl hosted = HostedControl::create(u"Quorvane1", form, saved.get());
  // The saved name wins over the name given by the container: the bag says "Stored", the container
  // says "Quorvane1", and "Stored" is read back.
  EXPECT_EQ(hosted.getString(id::kLocalWindowName), u"Stored");
  // The bag holds no TargetWindowName, so this property falls back to the container's name for the
  // control.
  EXPECT_EQ(hosted.getString(id::kTargetWindowName), u"Quorvane1");
  EXPECT_FALSE(hosted.site->visible);  // a running program hides it through the extender
  std::int32_t window = 0;
  ASSERT_EQ(hosted.control->GetWindow(&window), com::S_OK);
  EXPECT_EQ(desktop().getParent(window), form);
  // The control has already taken its state from the bag, and a control is initialised either by
  // loading or by InitNew, not by both.
  EXPECT_EQ(hosted.control->InitNew(), com::E_UNEXPECTED);

  // The change made after loading shows that Save writes the current state and does not just hand
  // the loaded bag back. The "-" passed to the reads below would show a property that was not
  // written.
  hosted.put(id::kTargetWindowName, u"Elsewhere");
  auto out = com::makeObject<MemoryBag>();
  ASSERT_EQ(hosted.control->Save(out.get()), com::S_OK);
  EXPECT_EQ(out->bag.read(u"LocalWindowName", u"-"), u"Stored");
  EXPECT_EQ(out->bag.read(u"TargetWindowName", u"-"), u"Elsewhere");

  ASSERT_EQ(hosted.control->Close(), com::S_OK);
  // Close destroys the native window itself, without waiting for the last reference to go.
  EXPECT_FALSE(desktop().isWindow(window));
  hosted.close();
}

// Such records are obtained from QVControls. Creation by class id has to fail with the
// class-not-available code, leave the pointer null and fill in an error text.
TEST_F(ComponentTest, WindowRecordsCannotBeCreatedFromOutside) {
  std::string error;
  ComPtr<com::IUnknown> object;
  EXPECT_EQ(
      com::createByClsid(component::kWindowIDClsid, com::IUnknown::kIid, object.putVoid(), &error),
      com::CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_FALSE(object);
  EXPECT_FALSE(error.empty());
}

TEST_F(ComponentTest, UnloadableOnlyWithNothingAliveAndNothingLocked) {
  // RTLD_NOLOAD gives a handle only if the module is already in the process, so the test asks the
  // very copy whose objects it counts. The handle still adds a load reference, which the dlclose
  // at the end gives back.
  void* module = dlopen(kModulePath.c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(module, nullptr);
  auto canUnload = reinterpret_cast<com::DllCanUnloadNowFn>(dlsym(module, "DllCanUnloadNow"));
  auto getClass = reinterpret_cast<com::DllGetClassObjectFn>(dlsym(module, "DllGetClassObject"));
  ASSERT_TRUE(canUnload && getClass);
  // This is the starting point for what follows: an object or lock left over from an earlier test
  // in the same process would already fail here.
  EXPECT_EQ(canUnload(), com::S_OK);
  {
    HostedControl hosted = HostedControl::create(u"Quorvane1");
    Variant collection;
    ASSERT_EQ(com::getProperty(hosted.dispatch.get(), id::kQVControls, &collection), com::S_OK);
    hosted.close();
    // The collection's Variant is destroyed only at the closing brace, so closing the control
    // alone does not make the module unloadable.
    EXPECT_EQ(canUnload(), com::S_FALSE);  // the collection still lives
  }
  EXPECT_EQ(canUnload(), com::S_OK);
  ComPtr<com::IClassFactory> factory;
  ASSERT_EQ(getClass(component::kQuorvaneClsid, com::IClassFactory::kIid, factory.putVoid()),
            com::S_OK);
  // The lock belongs to the module, not to this factory: it still counts once the factory is
  // released, and a newly obtained factory can take it away.
  ASSERT_EQ(factory->LockServer(1), com::S_OK);
  factory.reset();
  EXPECT_EQ(canUnload(), com::S_FALSE);
  ASSERT_EQ(getClass(component::kQuorvaneClsid, com::IClassFactory::kIid, factory.putVoid()),
            com::S_OK);
  ASSERT_EQ(factory->LockServer(0), com::S_OK);
  factory.reset();
  EXPECT_EQ(canUnload(), com::S_OK);
  dlclose(module);
}

// A second copy under another name loads afresh, so its load and unload are this test's own.
TEST(ModuleLoad, LoadAndUnloadReachTheRunTimesLibraryMain) {
  const std::string copy = ::testing::TempDir() + "QuorvaneCTL-copy.ocx";
  {
    // The inner block closes both streams, so the copy is completely written before it is loaded.
    std::ifstream in(kModulePath, std::ios::binary);
    std::ofstream out(copy, std::ios::binary);
    out << in.rdbuf();
  }
  // Other modules may be attached already, so the test compares with this count and not with zero.
  const int before = host::attachedModules();
  void* module = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  EXPECT_EQ(host::attachedModules(), before + 1);
  dlclose(module);
  EXPECT_EQ(host::attachedModules(), before);
  std::remove(copy.c_str());
}

}  // namespace
}  // namespace qv::testing
