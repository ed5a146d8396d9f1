#include "control/component/window_id_object.h"

#include "control/component/module_lifetime.h"
#include "control/component/quorvane_members.h"
#include "platform/com/dual.h"

namespace qv::control::component {

using namespace com;

namespace {

// Lets the library find its own record behind an IDispatch that a caller hands back.
class IWindowIDRecord : public IUnknown {
 public:
  using Base = IUnknown;
  // The identifier is this interface's own, so a foreign object that merely looks like
  // _clsWindowID does not answer to it and takes the fallback in unwrapWindowID.
  static constexpr Guid kIid = kWindowIDRecordIid;
  virtual const std::shared_ptr<_clsWindowID>& record() const = 0;

 protected:
  // Protected and not virtual: code holding this interface can't delete through it and has to
  // release its reference instead.
  ~IWindowIDRecord() = default;
};

constexpr ParamDesc kNumberValue[] = {{u"value", kI4Type}};
constexpr ParamDesc kTextValue[] = {{u"value", kBstrType}};

// The setters behind the getters in the interface's table. The library fills its records
// on the C++ record itself, so through the table they refuse every caller.
HResult refuse(_clsWindowID&, DispArgs&, Variant&) {
  return E_ACCESSDENIED;
}

// Each property has two rows with the same id, one to get and one to put; the invoke kind tells
// them apart.
constexpr DispatchMember<_clsWindowID> kWindowIDMembers[] = {
    {{window_id_id::kParentHwnd, u"ParentHwnd", InvokeKind::PropertyGet, {}, kI4Type},
     [](_clsWindowID& self, DispArgs&, Variant& result) {
       result = Variant::fromI4(self.ParentHwnd());
       return S_OK;
     }},
    {{window_id_id::kWindowName, u"WindowName", InvokeKind::PropertyGet, {}, kBstrType},
     [](_clsWindowID& self, DispArgs&, Variant& result) {
       result = Variant::fromString(self.WindowName());
       return S_OK;
     }},
    {{window_id_id::kClass, u"Class", InvokeKind::PropertyGet, {}, kBstrType},
     [](_clsWindowID& self, DispArgs&, Variant& result) {
       result = Variant::fromString(self.Class());
       return S_OK;
     }},
    {{window_id_id::kHwnd, u"Hwnd", InvokeKind::PropertyGet, {}, kI4Type},
     [](_clsWindowID& self, DispArgs&, Variant& result) {
       result = Variant::fromI4(self.Hwnd());
       return S_OK;
     }},
    {{window_id_id::kParentHwnd,
      u"ParentHwnd",
      InvokeKind::PropertyPut,
      kNumberValue,
      kVoidType,
      0,
      {},
      MemberScope::Internal},
     refuse},
    {{window_id_id::kWindowName,
      u"WindowName",
      InvokeKind::PropertyPut,
      kTextValue,
      kVoidType,
      0,
      {},
      MemberScope::Internal},
     refuse},
    {{window_id_id::kClass,
      u"Class",
      InvokeKind::PropertyPut,
      kTextValue,
      kVoidType,
      0,
      {},
      MemberScope::Internal},
     refuse},
    {{window_id_id::kHwnd,
      u"Hwnd",
      InvokeKind::PropertyPut,
      kNumberValue,
      kVoidType,
      0,
      {},
      MemberScope::Internal},
     refuse},
};

constexpr DispatchTable<_clsWindowID> kWindowIDTable(kWindowIDMembers, u"QuorvaneCTL.clsWindowID");

class WindowIDObject final
    : public ComObject<DualImpl<WindowIDObject, kWindowIDTable, I_clsWindowID>, IWindowIDRecord> {
 public:
  // The wrapper shares the record rather than copying it, so a later change to the record shows in
  // the getters, and the record lives at least as long as the wrapper.
  explicit WindowIDObject(std::shared_ptr<_clsWindowID> record) : record_(std::move(record)) {}

  const std::shared_ptr<_clsWindowID>& record() const override { return record_; }
  // The table's functions take the record by reference, so this pointer must not be null;
  // wrapWindowID ensures that by making no object for a null record.
  _clsWindowID* memberTarget() { return record_.get(); }

 private:
  std::shared_ptr<_clsWindowID> record_;
  // Exists exactly as long as the wrapper and is built on the same lifetime object that the server
  // descriptor points to.
  ModuleObject alive_{moduleLifetime()};
};

}  // namespace

ComPtr<IDispatch> wrapWindowID(std::shared_ptr<_clsWindowID> record) {
  if (!record) {
    return nullptr;
  }
  ComPtr<WindowIDObject> object = makeObject<WindowIDObject>(std::move(record));
  return ComPtr<IDispatch>(object.get());
}

std::shared_ptr<_clsWindowID> unwrapWindowID(IDispatch* object) {
  if (object == nullptr) {
    return nullptr;
  }
  ComPtr<IWindowIDRecord> own;
  if (SUCCEEDED(object->QueryInterface(IWindowIDRecord::kIid, own.putVoid())) && own) {
    return own->record();
  }
  // A record made elsewhere: only its Hwnd matters to the methods that take it.
  auto copy = std::make_shared<clsWindowID>();
  Variant hwnd;
  if (SUCCEEDED(getProperty(object, window_id_id::kHwnd, &hwnd))) {
    SetHwnd(*copy, hwnd.asInt().value_or(0));
  }
  return copy;
}

std::vector<typelib::Member> windowIDTypeMembers() {
  return typelib::membersFromTable<_clsWindowID>(kWindowIDMembers,
                                                 typelib::TypeKind::DualInterface);
}

std::string checkWindowIDMembers() {
  return checkMemberTable<_clsWindowID>(kWindowIDMembers);
}

}  // namespace qv::control::component
