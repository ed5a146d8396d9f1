// The Quorvane control as a system COM object: the dual interface _Quorvane under its current
// and earlier identifiers and IQuorvaneSendStatus beside it, both invoked through the type
// information; event connections under the current and earlier identifiers of __Quorvane;
// IProvideClassInfo2; and IPersistPropertyBag for the two names a container saves.
//
// It needs no container: made, it builds its windows under a hidden window of its own, so a
// script's CreateObject gets a control that can be named and send at once.
#pragma once

#include <memory>

#include "control/quorvane.h"

#include "control/component/windows/connection_point.h"
#include "control/component/windows/dispatch.h"
#include "control/component/windows/native.h"

#include <ocidl.h>

namespace qv::control::component::windows {

class QuorvaneObject final : public TypeInfoDispatch<I_Quorvane>,
                             public TypeInfoDispatch<IQuorvaneSendStatus>,
                             public IConnectionPointContainer,
                             public IProvideClassInfo2,
                             public IPersistPropertyBag,
                             public ISupportErrorInfo {
 public:
  // Makes a control whose window tree is built; fails when it cannot be.
  static HRESULT create(REFIID iid, void** out);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override;

  // _Quorvane
  HRESULT STDMETHODCALLTYPE get_ReceiveString(BSTR* value) override;
  HRESULT STDMETHODCALLTYPE get_LocalWindowName(BSTR* value) override;
  HRESULT STDMETHODCALLTYPE put_LocalWindowName(BSTR name) override;
  HRESULT STDMETHODCALLTYPE RequestAck(IDispatch** directID) override;
  HRESULT STDMETHODCALLTYPE get_TargetWindowName(BSTR* value) override;
  HRESULT STDMETHODCALLTYPE put_TargetWindowName(BSTR name) override;
  HRESULT STDMETHODCALLTYPE SendCmdString(BSTR text, IDispatch** directID,
                                          VARIANT_BOOL* found) override;
  HRESULT STDMETHODCALLTYPE get_CmdString(BSTR* value) override;
  HRESULT STDMETHODCALLTYPE put_CmdString(BSTR text) override;
  HRESULT STDMETHODCALLTYPE get_QVControls(IDispatch** value) override;
  HRESULT STDMETHODCALLTYPE get_Hwnd(LONG* value) override;
  // IQuorvaneSendStatus
  HRESULT STDMETHODCALLTYPE get_LastSendStatus(LONG* value) override;

  // IConnectionPointContainer
  HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** out) override;
  HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID iid, IConnectionPoint** out) override;

  // IProvideClassInfo2
  HRESULT STDMETHODCALLTYPE GetClassInfo(ITypeInfo** out) override;
  HRESULT STDMETHODCALLTYPE GetGUID(DWORD kind, GUID* out) override;

  // IPersistPropertyBag: the two names, "LocalWindowName" and "TargetWindowName".
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* out) override;
  HRESULT STDMETHODCALLTYPE InitNew() override;
  HRESULT STDMETHODCALLTYPE Load(IPropertyBag* bag, IErrorLog* log) override;
  HRESULT STDMETHODCALLTYPE Save(IPropertyBag* bag, BOOL clearDirty, BOOL saveAll) override;

  // ISupportErrorInfo
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) override;

 private:
  class Site;
  QuorvaneObject();
  ~QuorvaneObject();

  template <class Body>
  HRESULT member(Body&& body);

  std::atomic<ULONG> refs_{1};
  ConnectionPoint events_;
  ConnectionPoint earlierEvents_;
  std::unique_ptr<Site> site_;
  std::unique_ptr<Quorvane> control_;
  bool loaded_ = false;
  ModuleObject alive_;
};

}  // namespace qv::control::component::windows
