// The control's interfaces as the system's COM calls them: the dual interfaces whose tables
// the type library describes, their slots in the order of the member tables, declared in our
// component ABI (platform/com), whose tables are the system's. A string is a BSTR of the
// system's allocator (platform/com/windows/system_string.h).
#pragma once

#include <cstdint>

#include "control/component/ids.h"
#include "platform/com/dispatch.h"

namespace qv::control::component::windows {

// _clsWindowID: the four getters the type library shows, then the four setters that are the
// library's own and that the table refuses to every caller.
struct I_clsWindowID : public com::IDispatch {
  virtual com::HResult get_ParentHwnd(std::int32_t* value) = 0;
  virtual com::HResult get_WindowName(com::BSTR* value) = 0;
  virtual com::HResult get_Class(com::BSTR* value) = 0;
  virtual com::HResult get_Hwnd(std::int32_t* value) = 0;
  virtual com::HResult put_ParentHwnd(std::int32_t value) = 0;
  virtual com::HResult put_WindowName(com::BSTR value) = 0;
  virtual com::HResult put_Class(com::BSTR value) = 0;
  virtual com::HResult put_Hwnd(std::int32_t value) = 0;

 protected:
  ~I_clsWindowID() = default;
};

// _Quorvane, in the order of its member table. A record travels as a pointer to a dispatch
// pointer: Invoke passes whatever dispatch object the caller gave.
struct I_Quorvane : public com::IDispatch {
  virtual com::HResult get_ReceiveString(com::BSTR* value) = 0;
  virtual com::HResult get_LocalWindowName(com::BSTR* value) = 0;
  virtual com::HResult put_LocalWindowName(com::BSTR name) = 0;
  virtual com::HResult RequestAck(com::IDispatch** directID) = 0;
  virtual com::HResult get_TargetWindowName(com::BSTR* value) = 0;
  virtual com::HResult put_TargetWindowName(com::BSTR name) = 0;
  virtual com::HResult SendCmdString(com::BSTR text, com::IDispatch** directID,
                                     com::VariantBool* found) = 0;
  virtual com::HResult get_CmdString(com::BSTR* value) = 0;
  virtual com::HResult put_CmdString(com::BSTR text) = 0;
  virtual com::HResult get_QVControls(com::IDispatch** value) = 0;
  virtual com::HResult get_Hwnd(std::int32_t* value) = 0;

 protected:
  ~I_Quorvane() = default;
};

struct IQuorvaneSendStatus : public com::IDispatch {
  virtual com::HResult get_LastSendStatus(std::int32_t* value) = 0;

 protected:
  ~IQuorvaneSendStatus() = default;
};

}  // namespace qv::control::component::windows
