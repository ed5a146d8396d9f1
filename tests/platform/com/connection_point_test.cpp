/*
 * Checks how connection points hand events from a source object to the sinks connected to it. A
 * test finds a point by interface identifier, advises a sink on it and keeps the cookie, which is
 * later the key for disconnecting. Firing on the source's event list then calls Invoke on the
 * connected sinks, and each sink turns the call into a short string the test can compare. The
 * sink's callback lets a test change the connections while an event is still being delivered.
 */
#include "platform/com/connection_point.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace qv::com {
namespace {

constexpr Guid kEventsIid = "{5A0C6E00-0000-4D00-8000-00000000E002}"_guid;
constexpr Guid kEarlierEventsIid = "{5A0C6E00-0000-4D00-8000-00000000E001}"_guid;
constexpr Guid kOtherIid = "{5A0C6E00-0000-4D00-8000-00000000E0FF}"_guid;
constexpr DispId kMessageReceived = 1;

class Source final : public ComObject<IConnectionPointContainer> {
 public:
  HResult EnumConnectionPoints(void** enumerator) override {
    if (enumerator)
      *enumerator = nullptr;
    return E_NOTIMPL;
  }
  HResult FindConnectionPoint(const Guid& iid, IConnectionPoint** point) override {
    // The container passes itself along, so a point found here can lead back to it through
    // GetConnectionPointContainer.
    return findConnectionPoint(this, {&events}, iid, point);
  }
  // One list serves both identifiers, so a single fire reaches sinks connected under either of
  // them.
  EventSource events{{kEventsIid, kEarlierEventsIid}};
};

// Answers IDispatch under exactly one event identifier and records what it hears.
class Sink final : public ComObject<IDispatch> {
 public:
  explicit Sink(Guid answers) : answers_(answers) {}

  // The output is cleared before the comparison, so a refused query leaves null, and a granted one
  // adds the reference its caller must release. Asking for IDispatch by its own identifier is
  // refused too, unless the sink was built with it.
  HResult QueryInterface(const Guid& iid, void** out) override {
    if (out == nullptr)
      return E_POINTER;
    *out = nullptr;
    if (iid == answers_ || iid == IUnknown::kIid) {
      AddRef();
      *out = static_cast<IDispatch*>(this);
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  HResult GetTypeInfoCount(std::uint32_t* count) override {
    *count = 0;
    return S_OK;
  }
  HResult GetTypeInfo(std::uint32_t, std::uint32_t, void** info) override {
    *info = nullptr;
    return E_NOTIMPL;
  }
  HResult GetIDsOfNames(const Guid&, const char16_t* const*, std::uint32_t, std::uint32_t,
                        DispId*) override {
    return DISP_E_UNKNOWNNAME;
  }
  HResult Invoke(DispId id, const Guid&, std::uint32_t, std::uint16_t flags, DispParams* params,
                 Variant*, ExcepInfo*, std::uint32_t*) override {
    EXPECT_EQ(flags, DISPATCH_METHOD);
    // The identifier becomes a single digit, so this reads properly only for 0 to 9: event 1
    // starts with "1:".
    std::u16string heard = std::u16string(1, static_cast<char16_t>(u'0' + id)) + u":";
    // IDispatch passes arguments last first, so counting down restores the order they were fired
    // in: "a" and 3 arrive as 3, "a" and are recorded as "2:a3".
    for (std::uint32_t i = params->cArgs; i-- > 0;) {
      heard += params->rgvarg[i].asString().value_or(u"?");
    }
    events.push_back(heard);
    // Runs after the event is recorded and before Invoke returns, so the callback acts in the
    // middle of the source's delivery.
    if (onEvent)
      onEvent();
    return S_OK;
  }

  std::vector<std::u16string> events;
  std::function<void()> onEvent;

 private:
  Guid answers_;
};

std::uint32_t connect(Source& source, const Guid& iid, Sink& sink) {
  ComPtr<IConnectionPoint> point;
  EXPECT_EQ(source.FindConnectionPoint(iid, point.put()), S_OK);
  std::uint32_t cookie = 0;
  EXPECT_EQ(point->Advise(static_cast<IDispatch*>(&sink), &cookie), S_OK);
  EXPECT_NE(cookie, 0u);
  return cookie;
}

TEST(ConnectionPoints, SinksUnderCurrentAndEarlierIdsHearEveryEvent) {
  ComPtr<Source> source = makeObject<Source>();
  ComPtr<Sink> current = makeObject<Sink>(kEventsIid);
  ComPtr<Sink> earlier = makeObject<Sink>(kEarlierEventsIid);
  const std::uint32_t first = connect(*source, kEventsIid, *current);
  const std::uint32_t second = connect(*source, kEarlierEventsIid, *earlier);
  EXPECT_NE(first, second);

  EXPECT_EQ(source->events.fire(kMessageReceived, {Variant::fromString(u"hello")}), 2u);
  EXPECT_EQ(current->events, std::vector<std::u16string>{u"1:hello"});
  EXPECT_EQ(earlier->events, std::vector<std::u16string>{u"1:hello"});

  EXPECT_EQ(source->events.unadvise(first), S_OK);
  // A cookie is spent once used, so a second disconnect with it finds no connection.
  EXPECT_EQ(source->events.unadvise(first), CONNECT_E_NOCONNECTION);
  source->events.fire(2, {Variant::fromString(u"a"), Variant::fromI4(3)});
  EXPECT_EQ(current->events.size(), 1u);
  EXPECT_EQ(earlier->events.back(), u"2:a3");
}

TEST(ConnectionPoints, RefusesUnknownIdsAndSinksWithoutTheInterface) {
  ComPtr<Source> source = makeObject<Source>();
  ComPtr<IConnectionPoint> point;
  EXPECT_EQ(source->FindConnectionPoint(kOtherIid, point.put()), CONNECT_E_NOCONNECTION);
  EXPECT_FALSE(point);

  ASSERT_EQ(source->FindConnectionPoint(kEventsIid, point.put()), S_OK);
  Guid reported;
  ASSERT_EQ(point->GetConnectionInterface(&reported), S_OK);
  EXPECT_EQ(reported, kEventsIid);
  ComPtr<IConnectionPointContainer> back;
  ASSERT_EQ(point->GetConnectionPointContainer(back.put()), S_OK);
  EXPECT_EQ(back.get(), static_cast<IConnectionPointContainer*>(source.get()));

  ComPtr<Sink> stranger = makeObject<Sink>(kOtherIid);
  // Starts nonzero so that the zero expected below shows the failed Advise cleared it.
  std::uint32_t cookie = 77;
  EXPECT_EQ(point->Advise(static_cast<IDispatch*>(stranger.get()), &cookie),
            CONNECT_E_CANNOTCONNECT);
  EXPECT_EQ(cookie, 0u);
  EXPECT_EQ(point->Advise(nullptr, &cookie), E_POINTER);
  EXPECT_EQ(source->events.connectionCount(), 0u);
}

TEST(ConnectionPoints, SinkDisconnectedDuringAnEventHearsNoMore) {
  ComPtr<Source> source = makeObject<Source>();
  ComPtr<Sink> first = makeObject<Sink>(kEventsIid);
  ComPtr<Sink> second = makeObject<Sink>(kEventsIid);
  connect(*source, kEventsIid, *first);
  const std::uint32_t secondCookie = connect(*source, kEventsIid, *second);
  // The first sink was connected first and hears the event first, so the second is removed before
  // its turn. The count of 1 below shows that it was skipped, not called late.
  first->onEvent = [&] { EXPECT_EQ(source->events.unadvise(secondCookie), S_OK); };
  EXPECT_EQ(source->events.fire(kMessageReceived, {Variant::fromString(u"x")}), 1u);
  EXPECT_TRUE(second->events.empty());
}

TEST(ConnectionPoints, AdviseLimitIsKept) {
  // Room for one connection: both sinks answer the right identifier, so only the limit can turn
  // the second away.
  EventSource limited({kEventsIid}, 1);
  ComPtr<Sink> a = makeObject<Sink>(kEventsIid);
  ComPtr<Sink> b = makeObject<Sink>(kEventsIid);
  std::uint32_t cookie = 0;
  EXPECT_EQ(limited.advise(kEventsIid, static_cast<IDispatch*>(a.get()), &cookie), S_OK);
  EXPECT_EQ(limited.advise(kEventsIid, static_cast<IDispatch*>(b.get()), &cookie),
            CONNECT_E_ADVISELIMIT);
}

}  // namespace
}  // namespace qv::com
