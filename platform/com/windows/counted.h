// The reference counting and QueryInterface of a small object of the system's COM that has
// one interface and keeps the module loaded while it lives.
#pragma once

#include <atomic>

#include "platform/com/windows/server_module.h"

#include <windows.h>
// After windows.h, which it needs.
#include <unknwn.h>

namespace qv::com::windows {

template <class Interface>
class Counted : public Interface {
 public:
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) {
      delete this;
    }
    return left;
  }

 protected:
  Counted() = default;
  virtual ~Counted() = default;

  HRESULT answer(REFIID iid, REFIID own, void** out) {
    if (out == nullptr) {
      return E_POINTER;
    }
    *out = nullptr;
    if (iid != IID_IUnknown && iid != own) {
      return E_NOINTERFACE;
    }
    *out = static_cast<Interface*>(this);
    AddRef();
    return S_OK;
  }

 private:
  std::atomic<ULONG> refs_{1};
  ModuleObject alive_;
};

}  // namespace qv::com::windows
