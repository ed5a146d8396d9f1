// The Quorvane control as a system COM object: the dual interface _Quorvane under its current
// and earlier identifiers and IQuorvaneSendStatus beside it, both invoked through the type
// information; and, through the server machinery (platform/com/windows/control_support.h),
// event connections under the current and earlier identifiers of __Quorvane,
// IProvideClassInfo2, IPersistPropertyBag for the two names a container saves, and
// ISupportErrorInfo.
//
// It needs no container: made, it builds its windows under a hidden window of its own, so a
// script's CreateObject gets a control that can be named and send at once.
#pragma once

#include <atomic>
#include <memory>

#include "control/quorvane.h"
#include "platform/com/windows/control_support.h"
#include "platform/com/windows/server_module.h"
#include "platform/com/windows/type_info_dispatch.h"

#include "control/component/windows/module.h"
#include "control/component/windows/native.h"

namespace qv::control::component::windows {

class QuorvaneObject final : public com::windows::TypeInfoDispatch<I_Quorvane>,
                             public com::windows::TypeInfoDispatch<IQuorvaneSendStatus>,
                             private com::windows::Persistence {
 public:
  // Makes a control whose window tree is built; fails when it cannot be.
  static com::HResult create(const com::Guid& iid, void** out);

  com::HResult QueryInterface(const com::Guid& iid, void** out) override;
  std::uint32_t AddRef() override { return ++refs_; }
  std::uint32_t Release() override;

  // _Quorvane
  com::HResult get_ReceiveString(com::BSTR* value) override;
  com::HResult get_LocalWindowName(com::BSTR* value) override;
  com::HResult put_LocalWindowName(com::BSTR name) override;
  com::HResult RequestAck(com::IDispatch** directID) override;
  com::HResult get_TargetWindowName(com::BSTR* value) override;
  com::HResult put_TargetWindowName(com::BSTR name) override;
  com::HResult SendCmdString(com::BSTR text, com::IDispatch** directID,
                             com::VariantBool* found) override;
  com::HResult get_CmdString(com::BSTR* value) override;
  com::HResult put_CmdString(com::BSTR text) override;
  com::HResult get_QVControls(com::IDispatch** value) override;
  com::HResult get_Hwnd(std::int32_t* value) override;
  // IQuorvaneSendStatus
  com::HResult get_LastSendStatus(std::int32_t* value) override;

 private:
  class Site;
  QuorvaneObject();
  ~QuorvaneObject();

  // What a container's property bag asks: "LocalWindowName" and "TargetWindowName".
  bool mayLoad() override { return !loaded_; }
  com::HResult initNew() override;
  com::HResult load(const com::windows::SavedValues& values) override;
  com::HResult save(com::windows::SavedValues& values) override;

  template <class Body>
  com::HResult member(Body&& body);

  std::atomic<std::uint32_t> refs_{1};
  com::windows::ControlSupport support_;
  std::unique_ptr<Site> site_;
  std::unique_ptr<Quorvane> control_;
  bool loaded_ = false;
  ModuleObject alive_;
};

}  // namespace qv::control::component::windows
