/*
 * Keeps the sinks connected to an event source and delivers events to them. findConnectionPoint
 * picks the source that accepts an identifier and has it make a ConnectionPoint, whose Advise and
 * Unadvise forward to that source, where the list of sinks lives. Sinks can call back into the
 * source while they are invoked or released, so fire walks a copy of the list, and removals take
 * entries out of it before dropping their references.
 */
#include "platform/com/connection_point.h"

#include <algorithm>
#include <utility>

namespace qv::com {

namespace {

// A point is made on demand and shares the source's connections; it holds the container so
// that the source, a part of the container, outlives it.
class ConnectionPoint final : public ComObject<IConnectionPoint> {
 public:
  ConnectionPoint(IConnectionPointContainer* owner, EventSource* source, const Guid& iid)
      : owner_(owner), source_(source), iid_(iid) {}

  HResult GetConnectionInterface(Guid* iid) override {
    if (iid == nullptr) {
      return E_POINTER;
    }
    *iid = iid_;
    return S_OK;
  }
  // Detaching a fresh ComPtr hands the caller a reference of its own to release; the point keeps
  // the one it holds.
  HResult GetConnectionPointContainer(IConnectionPointContainer** container) override {
    if (container == nullptr) {
      return E_POINTER;
    }
    *container = ComPtr<IConnectionPointContainer>(owner_).detach();
    return S_OK;
  }
  HResult Advise(IUnknown* sink, std::uint32_t* cookie) override {
    return source_->advise(iid_, sink, cookie);
  }
  HResult Unadvise(std::uint32_t cookie) override { return source_->unadvise(cookie); }
  HResult EnumConnections(void** enumerator) override {
    if (enumerator == nullptr) {
      return E_POINTER;
    }
    *enumerator = nullptr;
    return E_NOTIMPL;
  }

 private:
  ComPtr<IConnectionPointContainer> owner_;
  // Not counted: it stays valid because owner_ keeps the container, and the source within it,
  // alive.
  EventSource* source_;
  Guid iid_;
};

}  // namespace

EventSource::EventSource(std::vector<Guid> iids, std::size_t limit)
    : iids_(std::move(iids)), limit_(limit) {
  // Guarantees at least one identifier, which currentIid() needs for its front().
  if (iids_.empty()) {
    iids_.push_back(IDispatch::kIid);
  }
}

bool EventSource::accepts(const Guid& iid) const {
  return std::find(iids_.begin(), iids_.end(), iid) != iids_.end();
}

HResult EventSource::advise(const Guid& iid, IUnknown* sink, std::uint32_t* cookie) {
  if (cookie == nullptr) {
    return E_POINTER;
  }
  *cookie = 0;
  if (sink == nullptr) {
    return E_POINTER;
  }
  if (!accepts(iid)) {
    return CONNECT_E_CANNOTCONNECT;
  }
  if (sinks_.size() >= limit_) {
    return CONNECT_E_ADVISELIMIT;
  }
  ComPtr<IDispatch> events;
  // The sink is asked for the event identifier itself, yet the answer is held as IDispatch, so
  // what it returns must have IDispatch's layout.
  if (FAILED(sink->QueryInterface(iid, events.putVoid())) || !events) {
    return CONNECT_E_CANNOTCONNECT;
  }
  // Cookies are never 0 and never reused while the source lives.
  if (nextCookie_ == 0) {
    // After 0xFFFFFFFF has been handed out the counter wraps to 0 and stays there, so each later
    // advise is refused.
    return CONNECT_E_ADVISELIMIT;
  }
  *cookie = nextCookie_++;
  sinks_.push_back(Connection{*cookie, std::move(events)});
  return S_OK;
}

HResult EventSource::unadvise(std::uint32_t cookie) {
  auto it = std::find_if(sinks_.begin(), sinks_.end(),
                         [cookie](const Connection& c) { return c.cookie == cookie; });
  if (it == sinks_.end()) {
    return CONNECT_E_NOCONNECTION;
  }
  // Release after the erase: the sink's release may call back into this source.
  ComPtr<IDispatch> leaving = std::move(it->sink);
  sinks_.erase(it);
  return S_OK;
}

void EventSource::disconnectAll() {
  std::vector<Connection> leaving;
  // The list is already empty when `leaving` releases the sinks at the end of the function, so a
  // sink calling back finds no connections.
  leaving.swap(sinks_);
}

std::size_t EventSource::fire(DispId id, const std::vector<Variant>& args) {
  // The copy holds a reference to each sink, so one that disconnects itself in its handler lives
  // until its call returns. Sinks added during the event are not in the copy and first hear the
  // next one.
  const std::vector<Connection> snapshot = sinks_;
  std::size_t called = 0;
  for (const Connection& connection : snapshot) {
    // A sink disconnected by an earlier sink's handler no longer hears the event.
    const bool stillConnected = std::any_of(sinks_.begin(), sinks_.end(), [&](const Connection& c) {
      return c.cookie == connection.cookie;
    });
    if (!stillConnected) {
      continue;
    }
    // Invoke takes arguments last first: for {x, y}, rgvarg[0] is y. The array is rebuilt for each
    // sink, so elements one sink replaces do not reach the next.
    std::vector<Variant> reversed(args.rbegin(), args.rend());
    DispParams params;
    params.rgvarg = reversed.empty() ? nullptr : reversed.data();
    params.cArgs = static_cast<std::uint32_t>(reversed.size());
    Variant ignored;
    ExcepInfo excep;
    std::uint32_t argErr = 0;
    connection.sink->Invoke(id, GUID_NULL, 0, DISPATCH_METHOD, &params, &ignored, &excep, &argErr);
    // Counts calls, whatever Invoke answered: with three sinks, the first of which disconnects the
    // second, the result is 2.
    ++called;
  }
  return called;
}

HResult EventSource::connectionPoint(IConnectionPointContainer* owner, const Guid& iid,
                                     IConnectionPoint** point) {
  if (point == nullptr) {
    return E_POINTER;
  }
  *point = nullptr;
  if (!accepts(iid)) {
    return CONNECT_E_NOCONNECTION;
  }
  // Each request makes a new object, but all points of a source share its connections, so a cookie
  // from one works with another.
  ComPtr<ConnectionPoint> made = makeObject<ConnectionPoint>(owner, this, iid);
  if (!made) {
    return E_OUTOFMEMORY;
  }
  *point = made.detach();
  return S_OK;
}

HResult findConnectionPoint(IConnectionPointContainer* owner,
                            std::initializer_list<EventSource*> sources, const Guid& iid,
                            IConnectionPoint** point) {
  if (point == nullptr) {
    return E_POINTER;
  }
  *point = nullptr;
  for (EventSource* source : sources) {
    // Null entries are skipped, and the first source in the list that accepts the identifier wins.
    if (source && source->accepts(iid)) {
      return source->connectionPoint(owner, iid, point);
    }
  }
  return CONNECT_E_NOCONNECTION;
}

}  // namespace qv::com
