#include "control/component/window_id_object.h"

#include "control/component/module_lifetime.h"
#include "control/component/quorvane_members.h"

namespace qv::control::component {

using namespace com;

namespace {

// Lets the library find its own record behind an IDispatch that a caller hands back.
class IWindowIDRecord : public IUnknown {
 public:
  using Base = IUnknown;
  static constexpr Guid kIid = kWindowIDRecordIid;
  virtual const std::shared_ptr<_clsWindowID>& record() const = 0;

 protected:
  ~IWindowIDRecord() = default;
};

}  // namespace

class WindowIDObject final
    : public ComObject<DispatchImpl<WindowIDObject, I_clsWindowID>, IWindowIDRecord> {
 public:
  explicit WindowIDObject(std::shared_ptr<_clsWindowID> record) : record_(std::move(record)) {}

  static const DispatchTable<WindowIDObject>& dispatchTable();

  const std::shared_ptr<_clsWindowID>& record() const override { return record_; }
  const _clsWindowID& fields() const { return *record_; }

  HResult get_ParentHwnd(std::int32_t* value) override {
    return give(value, record_->ParentHwnd());
  }
  HResult get_WindowName(BSTR* value) override { return giveText(value, record_->WindowName()); }
  HResult get_Class(BSTR* value) override { return giveText(value, record_->Class()); }
  HResult get_Hwnd(std::int32_t* value) override { return give(value, record_->Hwnd()); }
  HResult put_ParentHwnd(std::int32_t) override { return E_ACCESSDENIED; }
  HResult put_WindowName(const char16_t*) override { return E_ACCESSDENIED; }
  HResult put_Class(const char16_t*) override { return E_ACCESSDENIED; }
  HResult put_Hwnd(std::int32_t) override { return E_ACCESSDENIED; }

 private:
  static HResult give(std::int32_t* out, std::int32_t value) {
    if (out == nullptr)
      return E_POINTER;
    *out = value;
    return S_OK;
  }
  static HResult giveText(BSTR* out, const std::u16string& value) {
    if (out == nullptr)
      return E_POINTER;
    *out = sysAllocString(value);
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
  }

  std::shared_ptr<_clsWindowID> record_;
  ModuleObject alive_{moduleLifetime()};
};

namespace {

constexpr DispatchMember<WindowIDObject> kWindowIDMembers[] = {
    {{window_id_id::kParentHwnd, u"ParentHwnd", InvokeKind::PropertyGet, {}, kI4Type},
     [](WindowIDObject& self, DispArgs&, Variant& result) {
       result = Variant::fromI4(self.fields().ParentHwnd());
       return S_OK;
     }},
    {{window_id_id::kWindowName, u"WindowName", InvokeKind::PropertyGet, {}, kBstrType},
     [](WindowIDObject& self, DispArgs&, Variant& result) {
       result = Variant::fromString(self.fields().WindowName());
       return S_OK;
     }},
    {{window_id_id::kClass, u"Class", InvokeKind::PropertyGet, {}, kBstrType},
     [](WindowIDObject& self, DispArgs&, Variant& result) {
       result = Variant::fromString(self.fields().Class());
       return S_OK;
     }},
    {{window_id_id::kHwnd, u"Hwnd", InvokeKind::PropertyGet, {}, kI4Type},
     [](WindowIDObject& self, DispArgs&, Variant& result) {
       result = Variant::fromI4(self.fields().Hwnd());
       return S_OK;
     }},
};

}  // namespace

const DispatchTable<WindowIDObject>& WindowIDObject::dispatchTable() {
  static constexpr DispatchTable<WindowIDObject> table(kWindowIDMembers,
                                                       u"QuorvaneCTL.clsWindowID");
  return table;
}

ComPtr<IDispatch> wrapWindowID(std::shared_ptr<_clsWindowID> record) {
  if (!record)
    return nullptr;
  ComPtr<WindowIDObject> object = makeObject<WindowIDObject>(std::move(record));
  return ComPtr<IDispatch>(object.get());
}

std::shared_ptr<_clsWindowID> unwrapWindowID(IDispatch* object) {
  if (object == nullptr)
    return nullptr;
  ComPtr<IWindowIDRecord> own;
  if (SUCCEEDED(object->QueryInterface(IWindowIDRecord::kIid, own.putVoid())) && own)
    return own->record();
  // A record made elsewhere: only its Hwnd matters to the methods that take it.
  auto copy = std::make_shared<clsWindowID>();
  Variant hwnd;
  if (SUCCEEDED(getProperty(object, window_id_id::kHwnd, &hwnd))) {
    SetHwnd(*copy, hwnd.asInt().value_or(0));
  }
  return copy;
}

std::vector<typelib::Member> windowIDTypeMembers() {
  return typelib::membersFromTable<WindowIDObject>(kWindowIDMembers,
                                                   typelib::TypeKind::DualInterface);
}

std::string checkWindowIDMembers() {
  return checkMemberTable<WindowIDObject>(kWindowIDMembers);
}

}  // namespace qv::control::component
