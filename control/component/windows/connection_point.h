// One event interface's connection point: the sinks connected under one identifier, each
// reached synchronously by IDispatch::Invoke when the control raises an event. It lives
// inside its container and counts its references there.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>

#include "control/component/windows/module.h"

#include <ocidl.h>

namespace qv::control::component::windows {

class ConnectionPoint final : public IConnectionPoint {
 public:
  ConnectionPoint(IConnectionPointContainer& container, REFIID iid)
      : container_(container), iid_(iid) {}
  ConnectionPoint(const ConnectionPoint&) = delete;
  ConnectionPoint& operator=(const ConnectionPoint&) = delete;
  ~ConnectionPoint() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return container_.AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return container_.Release(); }

  HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) override;
  HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** out) override;
  // The sink must answer the event interface's identifier.
  HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) override;
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override;
  HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** out) override;

  REFIID iid() const { return iid_; }
  // Calls every sink connected when the event starts, with string arguments in declared
  // order; a sink that goes away meanwhile is not called.
  void fire(DISPID id, std::span<const std::u16string> args);
  void disconnectAll() { sinks_.clear(); }

 private:
  IConnectionPointContainer& container_;
  GUID iid_;
  std::map<DWORD, Ref<IDispatch>> sinks_;
  DWORD nextCookie_ = 1;
};

}  // namespace qv::control::component::windows
