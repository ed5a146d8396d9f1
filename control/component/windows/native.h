// The control's interfaces as the system's COM sees them: the dual interfaces whose tables the
// type library describes (their slots in the order of the member tables), and the small
// conversions between the control's strings and identifiers and the system's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "control/quorvane_contract.h"

#include <windows.h>
// After windows.h, which it needs.
#include <oaidl.h>

namespace qv::control::component::windows {

constexpr GUID systemGuid(const com::Guid& guid) {
  return GUID{guid.data1,
              guid.data2,
              guid.data3,
              {guid.data4[0], guid.data4[1], guid.data4[2], guid.data4[3], guid.data4[4],
               guid.data4[5], guid.data4[6], guid.data4[7]}};
}

inline constexpr GUID kLibraryGuid = systemGuid(contract::kLibraryId);
inline constexpr GUID kQuorvaneClassGuid = systemGuid(contract::kQuorvaneClsid);
inline constexpr GUID kQuorvaneGuid = systemGuid(contract::kQuorvaneIid);
inline constexpr GUID kQuorvaneEarlierGuid = systemGuid(contract::kQuorvaneEarlierIid);
inline constexpr GUID kEventsGuid = systemGuid(contract::kQuorvaneEventsIid);
inline constexpr GUID kEventsEarlierGuid = systemGuid(contract::kQuorvaneEventsEarlierIid);
inline constexpr GUID kSendStatusGuid = systemGuid(contract::kSendStatusIid);
inline constexpr GUID kWindowIDGuid = systemGuid(contract::kWindowIDIid);
inline constexpr GUID kWindowIDClassGuid = systemGuid(contract::kWindowIDClsid);
// The library's private way to recognise one of its own records behind an IDispatch.
inline constexpr GUID kWindowIDRecordGuid = {
    0x6F2B1A40, 0x5C3D, 0x4E8A, {0x9B, 0x71, 0x2D, 0x4C, 0x8E, 0x0F, 0x1A, 0xF1}};

// A BSTR passed in stays the caller's; null reads as the empty string.
inline std::u16string fromBstr(BSTR text) {
  if (text == nullptr) {
    return {};
  }
  return std::u16string(reinterpret_cast<const char16_t*>(text), SysStringLen(text));
}

// A BSTR of the system's allocator for the caller to free; null when memory ran out.
inline BSTR toBstr(std::u16string_view text) {
  return SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.data()),
                           static_cast<UINT>(text.size()));
}

// _clsWindowID: the four getters the type library shows, then the four setters that are the
// library's own and that the table refuses to every caller.
struct I_clsWindowID : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE get_ParentHwnd(LONG* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_WindowName(BSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Class(BSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Hwnd(LONG* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ParentHwnd(LONG value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_WindowName(BSTR value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Class(BSTR value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Hwnd(LONG value) = 0;

 protected:
  ~I_clsWindowID() = default;
};

// _Quorvane, in the order of its member table. A record travels as a pointer to a dispatch
// pointer: Invoke passes whatever dispatch object the caller gave.
struct I_Quorvane : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE get_ReceiveString(BSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_LocalWindowName(BSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_LocalWindowName(BSTR name) = 0;
  virtual HRESULT STDMETHODCALLTYPE RequestAck(IDispatch** directID) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_TargetWindowName(BSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_TargetWindowName(BSTR name) = 0;
  virtual HRESULT STDMETHODCALLTYPE SendCmdString(BSTR text, IDispatch** directID,
                                                  VARIANT_BOOL* found) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CmdString(BSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_CmdString(BSTR text) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_QVControls(IDispatch** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Hwnd(LONG* value) = 0;

 protected:
  ~I_Quorvane() = default;
};

struct IQuorvaneSendStatus : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE get_LastSendStatus(LONG* value) = 0;

 protected:
  ~IQuorvaneSendStatus() = default;
};

}  // namespace qv::control::component::windows
