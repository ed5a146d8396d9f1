#include "control/component/windows/connection_point.h"

#include <vector>

#include "control/component/windows/native.h"

#include <olectl.h>

namespace qv::control::component::windows {

HRESULT ConnectionPoint::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) {
    return E_POINTER;
  }
  *out = nullptr;
  if (iid != IID_IUnknown && iid != IID_IConnectionPoint) {
    return E_NOINTERFACE;
  }
  *out = static_cast<IConnectionPoint*>(this);
  AddRef();
  return S_OK;
}

HRESULT ConnectionPoint::GetConnectionInterface(IID* iid) {
  if (iid == nullptr) {
    return E_POINTER;
  }
  *iid = iid_;
  return S_OK;
}

HRESULT ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** out) {
  if (out == nullptr) {
    return E_POINTER;
  }
  container_.AddRef();
  *out = &container_;
  return S_OK;
}

HRESULT ConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) {
  if (cookie == nullptr) {
    return E_POINTER;
  }
  *cookie = 0;
  if (sink == nullptr) {
    return E_POINTER;
  }
  Ref<IDispatch> events;
  if (FAILED(sink->QueryInterface(iid_, reinterpret_cast<void**>(events.put()))) || !events) {
    return CONNECT_E_CANNOTCONNECT;
  }
  const DWORD given = nextCookie_++;
  sinks_.emplace(given, std::move(events));
  *cookie = given;
  return S_OK;
}

HRESULT ConnectionPoint::Unadvise(DWORD cookie) {
  return sinks_.erase(cookie) == 1 ? S_OK : CONNECT_E_NOCONNECTION;
}

HRESULT ConnectionPoint::EnumConnections(IEnumConnections** out) {
  if (out != nullptr) {
    *out = nullptr;
  }
  return E_NOTIMPL;
}

void ConnectionPoint::fire(DISPID id, std::span<const std::u16string> args) {
  std::vector<std::pair<DWORD, Ref<IDispatch>>> called(sinks_.begin(), sinks_.end());
  // Dispatch arguments go last first.
  std::vector<VARIANT> values(args.size());
  for (std::size_t i = 0; i < args.size(); ++i) {
    VARIANT& value = values[args.size() - 1 - i];
    VariantInit(&value);
    V_VT(&value) = VT_BSTR;
    V_BSTR(&value) = toBstr(args[i]);
  }
  for (auto& [cookie, sink] : called) {
    if (sinks_.count(cookie) == 0) {
      continue;
    }
    DISPPARAMS params{values.data(), nullptr, static_cast<UINT>(values.size()), 0};
    // What a sink answers is its own affair; the event has been raised either way.
    sink->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr,
                 nullptr);
  }
  for (VARIANT& value : values) {
    VariantClear(&value);
  }
}

}  // namespace qv::control::component::windows
