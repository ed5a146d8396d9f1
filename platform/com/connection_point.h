// Event connections: a source object's IConnectionPointContainer hands out one
// IConnectionPoint per event interface, sinks Advise and Unadvise with cookies, and the source
// fires an event by calling IDispatch::Invoke on every connected sink. One EventSource may
// accept sinks under several identifiers of the same event interface (a current and earlier
// ones); all of them receive every event.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <vector>

#include "platform/base/export.h"
#include "platform/com/dispatch.h"
#include "platform/com/unknown.h"

namespace qv::com {

class IConnectionPoint;

class IConnectionPointContainer : public IUnknown {
 public:
  using Base = IUnknown;
  static constexpr Guid kIid = "{B196B284-BAB4-101A-B69C-00AA00341D07}"_guid;

  // Enumerating the points is not offered; answers E_NOTIMPL.
  virtual HResult EnumConnectionPoints(void** enumerator) = 0;
  virtual HResult FindConnectionPoint(const Guid& iid, IConnectionPoint** point) = 0;

 protected:
  ~IConnectionPointContainer() = default;
};

class IConnectionPoint : public IUnknown {
 public:
  using Base = IUnknown;
  static constexpr Guid kIid = "{B196B286-BAB4-101A-B69C-00AA00341D07}"_guid;

  virtual HResult GetConnectionInterface(Guid* iid) = 0;
  virtual HResult GetConnectionPointContainer(IConnectionPointContainer** container) = 0;
  // The sink must answer QueryInterface for the point's identifier with a dispatch interface.
  virtual HResult Advise(IUnknown* sink, std::uint32_t* cookie) = 0;
  virtual HResult Unadvise(std::uint32_t cookie) = 0;
  // Enumerating the connections is not offered; answers E_NOTIMPL.
  virtual HResult EnumConnections(void** enumerator) = 0;

 protected:
  ~IConnectionPoint() = default;
};

// The connections of one event interface, kept by the source object. Not thread-safe: a
// source is used on the thread that created it.
class QV_EXPORT EventSource {
 public:
  static constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();

  // The first identifier is the current one; every identifier listed is accepted.
  explicit EventSource(std::vector<Guid> iids, std::size_t limit = kUnlimited);
  EventSource(const EventSource&) = delete;
  EventSource& operator=(const EventSource&) = delete;

  bool accepts(const Guid& iid) const;
  const Guid& currentIid() const { return iids_.front(); }
  std::size_t connectionCount() const { return sinks_.size(); }

  [[nodiscard]] HResult advise(const Guid& iid, IUnknown* sink, std::uint32_t* cookie);
  [[nodiscard]] HResult unadvise(std::uint32_t cookie);
  void disconnectAll();

  // Raises an event with its arguments in declared order on every sink connected when the
  // call starts and still connected when its turn comes. A sink's failure does not stop the
  // others. Answers the number of sinks called.
  std::size_t fire(DispId id, const std::vector<Variant>& args);

  // A connection point for one identifier, keeping the owner alive while it exists.
  [[nodiscard]] HResult connectionPoint(IConnectionPointContainer* owner, const Guid& iid,
                                        IConnectionPoint** point);

 private:
  struct Connection {
    std::uint32_t cookie;
    ComPtr<IDispatch> sink;
  };

  std::vector<Guid> iids_;
  std::vector<Connection> sinks_;
  std::uint32_t nextCookie_ = 1;
  std::size_t limit_;
};

// The body of FindConnectionPoint for an object with one or more event sources.
[[nodiscard]] QV_EXPORT HResult findConnectionPoint(IConnectionPointContainer* owner,
                                                    std::initializer_list<EventSource*> sources,
                                                    const Guid& iid, IConnectionPoint** point);

}  // namespace qv::com
