// A COM client of the registered module, as any program would be: it creates the control by
// its ProgID, asks the fixed ids by name, calls every member by id through IDispatch, and
// hears both events through connection-point sinks. Two controls in this one process talk
// through the in-process desktop.
#include <gmock/gmock.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/control_component_windows/com_fixture.h"

#include <olectl.h>

namespace qv::test::com_windows {
namespace {

namespace ids = contract::quorvane_id;
using ::testing::ElementsAre;
using ::testing::Pair;

// Owns one COM reference, the one a creating or querying call hands over through put or putVoid.
// Copying is off because two owners would release the same reference twice.
template <class T>
class Ptr {
 public:
  Ptr() = default;
  Ptr(const Ptr&) = delete;
  Ptr& operator=(const Ptr&) = delete;
  ~Ptr() {
    if (p_ != nullptr) {
      p_->Release();
    }
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  // Gives the reference up early, for tests that must look at what happens afterwards. The pointer
  // is cleared before Release runs, so the destructor finds nothing left to release.
  void reset() {
    if (p_ != nullptr) {
      std::exchange(p_, nullptr)->Release();
    }
  }
  // Hands out the address of the pointer as it is, without releasing what it holds, so use it only
  // on a Ptr that is empty or has been reset.
  T** put() { return &p_; }
  void** putVoid() { return reinterpret_cast<void**>(&p_); }

 private:
  T* p_ = nullptr;
};

// A value a test hands over or gets back, freed with it.
struct Value {
  VARIANT v;
  // VariantInit leaves the variant empty, so the destructor can clear it even when a call failed
  // and wrote nothing. The other constructors run this one first and then set their type.
  Value() { VariantInit(&v); }
  explicit Value(const wchar_t* text) : Value() {
    V_VT(&v) = VT_BSTR;
    // Allocates a string of its own, which VariantClear frees in the destructor.
    V_BSTR(&v) = SysAllocString(text);
  }
  explicit Value(IDispatch* object) : Value() {
    V_VT(&v) = VT_DISPATCH;
    V_DISPATCH(&v) = object;
    // VariantClear releases the object in the destructor, so the variant needs a reference of its
    // own and the caller keeps theirs.
    object->AddRef();
  }
  explicit Value(long number) : Value() {
    V_VT(&v) = VT_I4;
    V_I4(&v) = number;
  }
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;
  ~Value() { VariantClear(&v); }
  // Anything that is not a string reads as a question mark, so a wrong type fails the comparison
  // and shows in its message.
  std::wstring text() const { return V_VT(&v) == VT_BSTR ? std::wstring(V_BSTR(&v)) : L"?"; }
};

// Arguments in declared order; Invoke wants them last first.
HRESULT invoke(IDispatch* object, DISPID id, WORD flags, std::vector<VARIANT> args, Value* result,
               EXCEPINFO* excep = nullptr) {
  // Turns {text, record} into {record, text}. The variants are copied bit by bit without taking
  // ownership, so the caller's Values must stay alive until the call returns.
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  // A property put has to pass its new value as the named argument DISPID_PROPERTYPUT; Automation
  // objects may refuse it otherwise. Gets and method calls name no arguments.
  if (flags == DISPATCH_PROPERTYPUT) {
    params.rgdispidNamedArgs = &put;
    params.cNamedArgs = 1;
  }
  UINT argErr = 0;
  return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params,
                        result != nullptr ? &result->v : nullptr, excep, &argErr);
}

// Reads a property without arguments. If the call fails, the failure is recorded, the result stays
// empty and the text comes back as a question mark.
std::wstring getText(IDispatch* object, DISPID id) {
  Value result;
  EXPECT_EQ(invoke(object, id, DISPATCH_PROPERTYGET, {}, &result), S_OK);
  return result.text();
}

long getNumber(IDispatch* object, DISPID id) {
  Value result;
  EXPECT_EQ(invoke(object, id, DISPATCH_PROPERTYGET, {}, &result), S_OK);
  EXPECT_EQ(V_VT(&result.v), VT_I4);
  return V_I4(&result.v);
}

void putText(IDispatch* object, DISPID id, const wchar_t* text) {
  // Held in a local so that the string lives through the call and is freed after it.
  Value value(text);
  EXPECT_EQ(invoke(object, id, DISPATCH_PROPERTYPUT, {value.v}, nullptr), S_OK);
}

// Records every event it hears, as (dispatch id, its one string argument).
class Sink final : public IDispatch {
 public:
  explicit Sink(const GUID& events) : events_(events) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    // Answers the event interface's identifier as well, since a connection point asks a sink for
    // the interface it is going to call. Each test sink is built for one such identifier.
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == events_) {
      *out = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The count starts at 1 for the test that owns the sink, and reaching zero deletes nothing,
  // because the sinks live on the test's stack.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs_; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*,
                                   EXCEPINFO*, UINT*) override {
    // Stays a question mark unless there is exactly one argument and it is a string, so an event
    // raised in another shape is recorded and fails the comparison.
    std::wstring arg = L"?";
    if (params->cArgs == 1 && V_VT(&params->rgvarg[0]) == VT_BSTR) {
      arg = V_BSTR(&params->rgvarg[0]);
    }
    // Keeps a copy, since the argument belongs to the caller and need not outlast the call.
    heard.emplace_back(id, arg);
    return S_OK;
  }

  std::vector<std::pair<DISPID, std::wstring>> heard;
  ULONG refs_ = 1;

 private:
  GUID events_;
};

// The control's events connected to a sink for as long as it lives.
class Connection {
 public:
  // Asks the control for its container, finds the point for the given events and advises the sink
  // there. The container is let go at the end of the constructor; the point is kept, because the
  // cookie means something only to the point that issued it.
  Connection(IDispatch* control, const GUID& events, Sink& sink) {
    Ptr<IConnectionPointContainer> container;
    EXPECT_EQ(control->QueryInterface(IID_IConnectionPointContainer, container.putVoid()), S_OK);
    EXPECT_EQ(container->FindConnectionPoint(events, point_.put()), S_OK);
    EXPECT_EQ(point_->Advise(&sink, &cookie_), S_OK);
  }
  // Runs before the member point_ releases its reference, so the point is still there to be asked.
  ~Connection() { point_->Unadvise(cookie_); }

 private:
  Ptr<IConnectionPoint> point_;
  DWORD cookie_ = 0;
};

const GUID kEvents = systemGuid(contract::kQuorvaneEventsIid);
const GUID kEarlierEvents = systemGuid(contract::kQuorvaneEventsEarlierIid);

class ClientTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test starts with a module that
  // failed to register.
  void SetUp() override { ASSERT_EQ(module_.registered(), 0u); }

  // A new control, by ProgID as a script would make it.
  void create(Ptr<IDispatch>& control) {
    // Going through the ProgID exercises the registration too: the name must lead to the class,
    // and the class to the module that serves it.
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(L"QuorvaneCTL.Quorvane", &clsid), S_OK);
    ASSERT_EQ(
        CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, control.putVoid()),
        S_OK);
  }

  // As a fixture member it outlives the locals of each test body, so the controls are released
  // before the module's registration object goes away.
  RegisteredModule module_;
};

TEST_F(ClientTest, NamesAnswerTheFixedDispatchIds) {
  Ptr<IDispatch> control;
  create(control);
  const std::pair<const wchar_t*, DISPID> rows[] = {
      {L"ReceiveString", ids::kReceiveString},
      {L"LocalWindowName", ids::kLocalWindowName},
      {L"RequestAck", ids::kRequestAck},
      {L"TargetWindowName", ids::kTargetWindowName},
      {L"SendCmdString", ids::kSendCmdString},
      {L"CmdString", ids::kCmdString},
      {L"QVControls", ids::kQVControls},
      {L"Hwnd", ids::kHwnd},
      // Names match in either case, as dispatch names do.
      {L"sendcmdstring", ids::kSendCmdString},
  };
  for (const auto& [name, id] : rows) {
    // GetIDsOfNames takes its names through a pointer to non-const text, hence the cast.
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    DISPID answer = 0;
    EXPECT_EQ(control->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &answer), S_OK);
    EXPECT_EQ(answer, id) << std::string(name, name + wcslen(name));
  }
  // The property belongs to an interface of its own, so the control's main dispatch must not know
  // the name. The same lookup succeeds below, once the object has been asked for that interface.
  LPOLESTR unknown[] = {const_cast<LPOLESTR>(L"LastSendStatus")};
  DISPID answer = 0;
  EXPECT_EQ(control->GetIDsOfNames(IID_NULL, unknown, 1, LOCALE_USER_DEFAULT, &answer),
            DISP_E_UNKNOWNNAME);

  Ptr<IDispatch> status;
  ASSERT_EQ(control->QueryInterface(systemGuid(contract::kSendStatusIid), status.putVoid()), S_OK);
  EXPECT_EQ(status->GetIDsOfNames(IID_NULL, unknown, 1, LOCALE_USER_DEFAULT, &answer), S_OK);
  EXPECT_EQ(answer, contract::send_status_id::kLastSendStatus);
}

TEST_F(ClientTest, EveryMemberWorksByIdAndBothEventsReachTheSinksBeforeTheCallReturns) {
  Ptr<IDispatch> sender;
  Ptr<IDispatch> receiver;
  create(sender);
  create(receiver);
  putText(sender.get(), ids::kLocalWindowName, L"ComSender");
  putText(receiver.get(), ids::kLocalWindowName, L"ComReceiver");
  // The target is the receiver's local name; this pairing is what lets a send without oDirectID
  // find its way.
  putText(sender.get(), ids::kTargetWindowName, L"ComReceiver");
  EXPECT_EQ(getText(sender.get(), ids::kLocalWindowName), L"ComSender");
  EXPECT_EQ(getText(sender.get(), ids::kTargetWindowName), L"ComReceiver");
  const long senderHwnd = getNumber(sender.get(), ids::kHwnd);
  const long receiverHwnd = getNumber(receiver.get(), ids::kHwnd);
  EXPECT_GT(senderHwnd, 0);
  EXPECT_GT(receiverHwnd, 0);
  EXPECT_NE(senderHwnd, receiverHwnd);

  // The sinks are declared before the connections, so that on leaving the test both connections
  // are undone while their sinks still exist.
  Sink sink(kEvents);
  Sink earlierSink(kEarlierEvents);
  Connection current(receiver.get(), kEvents, sink);
  Connection earlier(receiver.get(), kEarlierEvents, earlierSink);

  // By name, oDirectID left out.
  Value text(L"hello over COM");
  Value found;
  ASSERT_EQ(invoke(sender.get(), ids::kSendCmdString, DISPATCH_METHOD, {text.v}, &found), S_OK);
  EXPECT_EQ(V_VT(&found.v), VT_BOOL);
  EXPECT_EQ(V_BOOL(&found.v), VARIANT_TRUE);
  // Checked directly after the call, with no message loop in between, so delivery has to finish
  // inside SendCmdString. Both sinks must hear the same, each through the connection point of its
  // own identifier.
  EXPECT_THAT(sink.heard,
              ElementsAre(Pair(contract::event_id::kMessageReceived, L"hello over COM")));
  EXPECT_EQ(earlierSink.heard, sink.heard);
  EXPECT_EQ(getText(receiver.get(), ids::kReceiveString), L"hello over COM");
  Ptr<IDispatch> status;
  ASSERT_EQ(sender->QueryInterface(systemGuid(contract::kSendStatusIid), status.putVoid()), S_OK);
  EXPECT_EQ(getNumber(status.get(), contract::send_status_id::kLastSendStatus),
            static_cast<long>(contract::SendStatus::Delivered));

  // To a record of QVControls, the only other control here.
  Value peers;
  ASSERT_EQ(invoke(sender.get(), ids::kQVControls, DISPATCH_PROPERTYGET, {}, &peers), S_OK);
  ASSERT_EQ(V_VT(&peers.v), VT_DISPATCH);
  // Two controls exist and the count is 1, so the sender does not list itself.
  EXPECT_EQ(getNumber(V_DISPATCH(&peers.v), 1), 1);  // Count
  Value index(1L);
  Value record;
  // Both flags together are what script languages send when their syntax does not tell a method
  // call from a property read. Indexes start at 1, so this asks for the first and only record.
  ASSERT_EQ(invoke(V_DISPATCH(&peers.v), DISPID_VALUE, DISPATCH_METHOD | DISPATCH_PROPERTYGET,
                   {index.v}, &record),
            S_OK);
  ASSERT_EQ(V_VT(&record.v), VT_DISPATCH);
  // Ties the record to the receiver: its parent handle must be the Hwnd that the receiver itself
  // reported.
  EXPECT_EQ(getNumber(V_DISPATCH(&record.v), contract::window_id_id::kParentHwnd), receiverHwnd);
  Value direct(L"to the record");
  Value directFound;
  // Now oDirectID is given as the second argument in declared order. The record is passed as a
  // plain object value, and the control has to accept it in that form.
  ASSERT_EQ(invoke(sender.get(), ids::kSendCmdString, DISPATCH_METHOD, {direct.v, record.v},
                   &directFound),
            S_OK);
  EXPECT_EQ(V_BOOL(&directFound.v), VARIANT_TRUE);
  EXPECT_THAT(sink.heard.back(), Pair(contract::event_id::kMessageReceived, L"to the record"));

  // The acknowledgement request reaches the receiver's handler as ACKRequested.
  sink.heard.clear();
  ASSERT_EQ(invoke(sender.get(), ids::kRequestAck, DISPATCH_METHOD, {}, nullptr), S_OK);
  // The list was cleared above, so exactly one entry shows that the request raised one event and
  // no message beside it. The text is only required not to be empty.
  ASSERT_EQ(sink.heard.size(), 1u);
  EXPECT_EQ(sink.heard[0].first, contract::event_id::kACKRequested);
  EXPECT_FALSE(sink.heard[0].second.empty());

  // CmdString feeds the control's own box.
  sink.heard.clear();
  // Setting CmdString raises MessageReceived on the same control, with no sender involved and
  // before the put returns.
  putText(receiver.get(), ids::kCmdString, L"to myself");
  EXPECT_EQ(getText(receiver.get(), ids::kCmdString), L"to myself");
  EXPECT_THAT(sink.heard, ElementsAre(Pair(contract::event_id::kMessageReceived, L"to myself")));
}

TEST_F(ClientTest, AFailingMemberReachesTheCallerAsAnExceptionWithTheHostsWords) {
  Ptr<IDispatch> control;
  create(control);
  Value peers;
  ASSERT_EQ(invoke(control.get(), ids::kQVControls, DISPATCH_PROPERTYGET, {}, &peers), S_OK);
  // This is the only control, so its list of peers is empty and an index of 99 is out of range.
  Value index(99L);
  Value record;
  // Zeroed first, so that a field the call leaves alone stays null, which SysFreeString accepts.
  // Strings that are filled in belong to the caller, hence the three frees below.
  EXCEPINFO excep{};
  EXPECT_EQ(invoke(V_DISPATCH(&peers.v), DISPID_VALUE, DISPATCH_METHOD, {index.v}, &record, &excep),
            DISP_E_EXCEPTION);
  ASSERT_NE(excep.bstrDescription, nullptr);
  EXPECT_STREQ(excep.bstrDescription, L"Subscript out of range");
  SysFreeString(excep.bstrDescription);
  SysFreeString(excep.bstrSource);
  SysFreeString(excep.bstrHelpFile);
  // A member the control does not have.
  EXPECT_EQ(invoke(control.get(), 0x12345, DISPATCH_METHOD, {}, nullptr), DISP_E_MEMBERNOTFOUND);
}

TEST_F(ClientTest, TheControlAnswersBothDefaultIdentifiersAndDescribesItsClass) {
  Ptr<IDispatch> control;
  create(control);
  Ptr<IUnknown> current;
  Ptr<IUnknown> earlier;
  ASSERT_EQ(control->QueryInterface(systemGuid(contract::kQuorvaneIid), current.putVoid()), S_OK);
  ASSERT_EQ(control->QueryInterface(systemGuid(contract::kQuorvaneEarlierIid), earlier.putVoid()),
            S_OK);
  // Both identifiers must lead to the same pointer, so a client built against the earlier one
  // reaches the very same interface.
  EXPECT_EQ(current.get(), earlier.get());

  // Both connection points, the current identifier first.
  Ptr<IConnectionPointContainer> container;
  ASSERT_EQ(control->QueryInterface(IID_IConnectionPointContainer, container.putVoid()), S_OK);
  Ptr<IEnumConnectionPoints> points;
  ASSERT_EQ(container->EnumConnectionPoints(points.put()), S_OK);
  std::vector<IID> listed;
  IConnectionPoint* point = nullptr;
  // Asks for one point at a time, the one case in which the count of fetched items may be left
  // null. Each point arrives with a reference, which the loop gives back.
  while (points->Next(1, &point, nullptr) == S_OK) {
    IID iid{};
    EXPECT_EQ(point->GetConnectionInterface(&iid), S_OK);
    listed.push_back(iid);
    point->Release();
  }
  EXPECT_THAT(listed, ElementsAre(kEvents, kEarlierEvents));
  Ptr<IConnectionPoint> none;
  EXPECT_EQ(container->FindConnectionPoint(IID_IDispatch, none.put()), CONNECT_E_NOCONNECTION);

  Ptr<IProvideClassInfo2> info;
  ASSERT_EQ(control->QueryInterface(IID_IProvideClassInfo2, info.putVoid()), S_OK);
  GUID events{};
  // Asks for the default event interface, which must be the current identifier and not the earlier
  // one; hosts use this answer to decide what to connect to.
  EXPECT_EQ(info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &events), S_OK);
  EXPECT_EQ(events, kEvents);
  Ptr<ITypeInfo> type;
  ASSERT_EQ(info->GetClassInfo(type.put()), S_OK);
  TYPEATTR* attributes = nullptr;
  ASSERT_EQ(type->GetTypeAttr(&attributes), S_OK);
  EXPECT_EQ(attributes->guid, systemGuid(contract::kQuorvaneClsid));
  EXPECT_EQ(attributes->typekind, TKIND_COCLASS);
  // The attributes belong to the type information and must go back to the object that handed them
  // out, after the last read of them.
  type->ReleaseTypeAttr(attributes);

  // Records come only from the library.
  Ptr<IUnknown> record;
  // Any failure will do; the test does not fix the code that refusing a record gives.
  EXPECT_NE(CoCreateInstance(systemGuid(contract::kWindowIDClsid), nullptr, CLSCTX_INPROC_SERVER,
                             IID_IUnknown, record.putVoid()),
            S_OK);
}

TEST_F(ClientTest, TheModuleSaysWhenNothingOfItLivesButStaysOnceItHasMadeAControl) {
  using CanUnload = HRESULT(WINAPI*)();
  {
    Ptr<IDispatch> control;
    create(control);
    putText(control.get(), ids::kLocalWindowName, L"ComUnloaded");
    // GetModuleHandleW adds no reference to the module, so holding this handle does not affect
    // whether it can be unloaded.
    const HMODULE module = GetModuleHandleW(L"QuorvaneCTL.ocx");
    ASSERT_NE(module, nullptr);
    const auto canUnload = reinterpret_cast<CanUnload>(
        reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
    ASSERT_NE(canUnload, nullptr);
    EXPECT_EQ(canUnload(), S_FALSE);
    // Released by hand rather than at the end of the block, because the next line has to ask again
    // once the control is gone. The answer goes from S_FALSE to S_OK.
    control.reset();
    EXPECT_EQ(canUnload(), S_OK);
  }
  // This thread's walk keeps state whose code is the module's until the thread ends, so the
  // module stays; the process still ends cleanly, which the test's main checks.
  CoFreeUnusedLibrariesEx(0, 0);
  // The module has just said it could go, and the call above asks for that with no delay, yet it
  // must still be loaded. A second control is then made to show that it still works.
  EXPECT_NE(GetModuleHandleW(L"QuorvaneCTL.ocx"), nullptr);
  Ptr<IDispatch> again;
  create(again);
  putText(again.get(), ids::kLocalWindowName, L"ComAgain");
  EXPECT_EQ(getText(again.get(), ids::kLocalWindowName), L"ComAgain");
}

// Lets go of the control from inside the event the control raises.
class ReleasingSink final : public IDispatch {
 public:
  // Takes over the caller's reference without adding one, so whoever builds this sink must not
  // release the control again.
  explicit ReleasingSink(IDispatch* control) : control_(control) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == kEvents) {
      *out = static_cast<IDispatch*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The counts are constants, since the sink lives on the test's stack and nothing is to be
  // deleted. That is also why QueryInterface above hands itself out without calling AddRef.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    if (control_ != nullptr) {
      // The pointer is cleared before Release, so an event arriving during or after the release
      // cannot let go a second time. What follows touches only the sink, as the control may be
      // gone by then.
      std::exchange(control_, nullptr)->Release();
    }
    ++heard;
    return S_OK;
  }

  int heard = 0;

 private:
  IDispatch* control_;
};

TEST_F(ClientTest, ASinkMayLetGoOfTheControlInsideTheEventItRaises) {
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(L"QuorvaneCTL.Quorvane", &clsid), S_OK);
  // A raw pointer on purpose: a Ptr would release again at the end of the test, after the sink has
  // already given up this reference.
  IDispatch* control = nullptr;
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                             reinterpret_cast<void**>(&control)),
            S_OK);
  ReleasingSink sink(control);
  {
    // The block ends before the put so that the container and the point are released first; a
    // reference left in either would keep the control alive through the event. The cookie is
    // dropped, as there will be no control left to unadvise.
    Ptr<IConnectionPointContainer> container;
    ASSERT_EQ(control->QueryInterface(IID_IConnectionPointContainer, container.putVoid()), S_OK);
    Ptr<IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(kEvents, point.put()), S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(&sink, &cookie), S_OK);
  }
  // The test's is the last reference; the sink takes it while the put raises the event.
  putText(control, ids::kCmdString, L"let go");
  EXPECT_EQ(sink.heard, 1);
}

// A container's bag of saved properties.
class Bag final : public IPropertyBag {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IPropertyBag) {
      *out = static_cast<IPropertyBag*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE Read(LPCOLESTR name, VARIANT* value, IErrorLog*) override {
    // A name that was not saved answers E_INVALIDARG, the bag's way of saying that it has no such
    // property. A name that is found gives a newly allocated string, which the reader must free.
    const auto found = values.find(name);
    if (found == values.end()) {
      return E_INVALIDARG;
    }
    V_VT(value) = VT_BSTR;
    V_BSTR(value) = SysAllocString(found->second.c_str());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Write(LPCOLESTR name, VARIANT* value) override {
    // Only strings are taken, which is enough for the two names; a property saved as another type
    // would be refused here.
    if (V_VT(value) != VT_BSTR) {
      return E_INVALIDARG;
    }
    values[name] = V_BSTR(value);
    return S_OK;
  }

  // Sorted by name, so the comparison of written values depends on the names and not on the order
  // in which the control saved them.
  std::map<std::wstring, std::wstring> values;
};

TEST_F(ClientTest, TheTwoNamesLoadFromAndSaveToAContainersPropertyBag) {
  Ptr<IDispatch> control;
  create(control);
  Ptr<IPersistPropertyBag> persist;
  ASSERT_EQ(control->QueryInterface(IID_IPersistPropertyBag, persist.putVoid()), S_OK);
  CLSID clsid{};
  EXPECT_EQ(persist->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, systemGuid(contract::kQuorvaneClsid));

  Bag saved;
  saved.values = {{L"LocalWindowName", L"SavedLocal"}, {L"TargetWindowName", L"SavedTarget"}};
  ASSERT_EQ(persist->Load(&saved, nullptr), S_OK);
  EXPECT_EQ(getText(control.get(), ids::kLocalWindowName), L"SavedLocal");
  EXPECT_EQ(getText(control.get(), ids::kTargetWindowName), L"SavedTarget");
  // A loaded control is loaded once.
  EXPECT_EQ(persist->Load(&saved, nullptr), E_UNEXPECTED);

  // Changed after loading, so that the save must show the present value of one property and the
  // loaded value of the other.
  putText(control.get(), ids::kTargetWindowName, L"Changed");
  Bag written;
  // The second flag asks for all properties and not just the changed ones, so LocalWindowName is
  // expected too. The exact match below also shows that nothing but the two names is written.
  ASSERT_EQ(persist->Save(&written, TRUE, TRUE), S_OK);
  EXPECT_THAT(written.values, ElementsAre(Pair(L"LocalWindowName", L"SavedLocal"),
                                          Pair(L"TargetWindowName", L"Changed")));
}

}  // namespace
}  // namespace qv::test::com_windows
