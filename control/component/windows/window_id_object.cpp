#include "control/component/windows/window_id_object.h"

#include <atomic>
#include <new>
#include <utility>

#include "control/quorvane_contract.h"
#include "platform/com/windows/late_bound.h"
#include "platform/com/windows/system_string.h"
#include "platform/com/windows/type_info_dispatch.h"
#include "platform/host/host_error.h"

#include "control/component/windows/module.h"

namespace qv::control::component::windows {

namespace {

// Answers the private identifier with this, to hand the library its own record back.
struct IRecordAccess : public com::IUnknown {
  virtual std::shared_ptr<_clsWindowID> record() = 0;

 protected:
  ~IRecordAccess() = default;
};

class WindowIDObject final : public com::windows::TypeInfoDispatch<I_clsWindowID>,
                             public IRecordAccess {
 public:
  explicit WindowIDObject(std::shared_ptr<_clsWindowID> record)
      : TypeInfoDispatch(contract::kWindowIDIid), record_(std::move(record)) {}
  WindowIDObject(const WindowIDObject&) = delete;
  WindowIDObject& operator=(const WindowIDObject&) = delete;

  com::HResult QueryInterface(const com::Guid& iid, void** out) override {
    if (out == nullptr) {
      return com::E_POINTER;
    }
    *out = nullptr;
    if (iid == com::IUnknown::kIid || iid == com::IDispatch::kIid ||
        iid == contract::kWindowIDIid) {
      *out = static_cast<I_clsWindowID*>(this);
    } else if (iid == kWindowIDRecordIid) {
      *out = static_cast<IRecordAccess*>(this);
    } else {
      return com::E_NOINTERFACE;
    }
    AddRef();
    return com::S_OK;
  }
  std::uint32_t AddRef() override { return ++refs_; }
  std::uint32_t Release() override {
    const std::uint32_t left = --refs_;
    if (left == 0) {
      delete this;
    }
    return left;
  }

  com::HResult get_ParentHwnd(std::int32_t* value) override {
    return give(value, record_->ParentHwnd());
  }
  com::HResult get_WindowName(com::BSTR* value) override {
    return com::windows::giveString(value, record_->WindowName());
  }
  com::HResult get_Class(com::BSTR* value) override {
    return com::windows::giveString(value, record_->Class());
  }
  com::HResult get_Hwnd(std::int32_t* value) override { return give(value, record_->Hwnd()); }
  // Only the library fills a record, and it does so on the record itself.
  com::HResult put_ParentHwnd(std::int32_t) override { return refuse(); }
  com::HResult put_WindowName(com::BSTR) override { return refuse(); }
  com::HResult put_Class(com::BSTR) override { return refuse(); }
  com::HResult put_Hwnd(std::int32_t) override { return refuse(); }

  std::shared_ptr<_clsWindowID> record() override { return record_; }

 private:
  ~WindowIDObject() = default;

  static com::HResult give(std::int32_t* out, std::int32_t value) {
    if (out == nullptr) {
      return com::E_POINTER;
    }
    *out = value;
    return com::S_OK;
  }
  static com::HResult refuse() {
    return reportError(host::error_number::kActionNotSupported, u"Action not supported");
  }

  std::atomic<std::uint32_t> refs_{1};
  std::shared_ptr<_clsWindowID> record_;
  ModuleObject alive_;
};

}  // namespace

com::IDispatch* wrapRecord(std::shared_ptr<_clsWindowID> record) {
  if (!record) {
    return nullptr;
  }
  auto* object = new (std::nothrow) WindowIDObject(std::move(record));
  return object != nullptr ? static_cast<I_clsWindowID*>(object) : nullptr;
}

std::shared_ptr<_clsWindowID> unwrapRecord(com::IDispatch* object) {
  if (object == nullptr) {
    return nullptr;
  }
  void* access = nullptr;
  if (com::SUCCEEDED(object->QueryInterface(kWindowIDRecordIid, &access)) && access != nullptr) {
    auto* own = static_cast<IRecordAccess*>(access);
    std::shared_ptr<_clsWindowID> record = own->record();
    own->Release();
    return record;
  }
  auto record = std::make_shared<clsWindowID>();
  SetHwnd(*record, com::windows::int32Property(object, contract::window_id_id::kHwnd));
  return record;
}

}  // namespace qv::control::component::windows
