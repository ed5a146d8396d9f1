// The one table of the control's members: ids, kinds, parameters, flags and categories, each
// with the handler that Invoke runs. The type library is made from the same rows.
#include "control/component/quorvane_members.h"

#include "control/component/collection_object.h"
#include "control/component/quorvane_object.h"
#include "control/component/window_id_object.h"

namespace qv::control::component {

using namespace com;

namespace {

constexpr ParamDesc kNameParams[] = {
    {u"NewName", kBstrType, PARAMFLAG_FIN, {}, ParamName::Unlisted}};
constexpr ParamDesc kCmdStringParams[] = {
    {u"NewCmdString", kBstrType, PARAMFLAG_FIN, {}, ParamName::Unlisted}};

// The record is only read, but it travels by reference, as the methods always declared it.
constexpr ParamDesc kDirectID{
    u"oDirectID", interfaceType(u"_clsWindowID", 2),
    PARAMFLAG_FIN | PARAMFLAG_FOUT | PARAMFLAG_FOPT | PARAMFLAG_FHASDEFAULT, kNoObject};
constexpr ParamDesc kRequestAckParams[] = {kDirectID};
constexpr ParamDesc kSendParams[] = {{u"NewCmdString", kBstrType}, kDirectID};

constexpr TypeDesc kCollectionType = interfaceType(u"Collection");

HResult giveText(Variant& result, std::u16string_view text) {
  result = Variant::fromString(text);
  return S_OK;
}

constexpr DispatchMember<QuorvaneObject> kQuorvaneMembers[] = {
    {{quorvane_id::kReceiveString,
      u"ReceiveString",
      InvokeKind::PropertyGet,
      {},
      kBstrType,
      FUNCFLAG_FNONBROWSABLE,
      u"Text"},
     [](QuorvaneObject& self, DispArgs&, Variant& result) {
       return giveText(result, self.control().ReceiveString());
     }},
    {{quorvane_id::kLocalWindowName,
      u"LocalWindowName",
      InvokeKind::PropertyGet,
      {},
      kBstrType,
      FUNCFLAG_FUIDEFAULT,
      u"Behavior"},
     [](QuorvaneObject& self, DispArgs&, Variant& result) {
       return giveText(result, self.control().LocalWindowName());
     }},
    {{quorvane_id::kLocalWindowName, u"LocalWindowName", InvokeKind::PropertyPut, kNameParams,
      kVoidType, FUNCFLAG_FUIDEFAULT},
     [](QuorvaneObject& self, DispArgs& args, Variant&) {
       self.control().LocalWindowName(args.string(0));
       return S_OK;
     }},
    {{quorvane_id::kRequestAck, u"RequestAck", InvokeKind::Method, kRequestAckParams},
     [](QuorvaneObject& self, DispArgs& args, Variant&) {
       self.control().RequestAck(unwrapWindowID(args.object(0)));
       return S_OK;
     }},
    {{quorvane_id::kTargetWindowName,
      u"TargetWindowName",
      InvokeKind::PropertyGet,
      {},
      kBstrType,
      0,
      u"Behavior"},
     [](QuorvaneObject& self, DispArgs&, Variant& result) {
       return giveText(result, self.control().TargetWindowName());
     }},
    {{quorvane_id::kTargetWindowName, u"TargetWindowName", InvokeKind::PropertyPut, kNameParams},
     [](QuorvaneObject& self, DispArgs& args, Variant&) {
       self.control().TargetWindowName(args.string(0));
       return S_OK;
     }},
    {{quorvane_id::kSendCmdString, u"SendCmdString", InvokeKind::Method, kSendParams, kBoolType},
     [](QuorvaneObject& self, DispArgs& args, Variant& result) {
       result = Variant::fromBool(
           self.control().SendCmdString(args.string(0), unwrapWindowID(args.object(1))));
       return S_OK;
     }},
    {{quorvane_id::kCmdString, u"CmdString", InvokeKind::PropertyGet, {}, kBstrType},
     [](QuorvaneObject& self, DispArgs&, Variant& result) {
       return giveText(result, self.control().CmdString());
     }},
    {{quorvane_id::kCmdString, u"CmdString", InvokeKind::PropertyPut, kCmdStringParams},
     [](QuorvaneObject& self, DispArgs& args, Variant&) {
       self.control().CmdString(args.string(0));
       return S_OK;
     }},
    {{quorvane_id::kQVControls, u"QVControls", InvokeKind::PropertyGet, {}, kCollectionType},
     [](QuorvaneObject& self, DispArgs&, Variant& result) {
       ComPtr<IDispatch> collection = wrapCollection(self.control().QVControls());
       if (!collection)
         return E_OUTOFMEMORY;
       result = Variant::fromDispatch(collection.get());
       return S_OK;
     }},
    {{quorvane_id::kHwnd, u"Hwnd", InvokeKind::PropertyGet, {}, kI4Type},
     [](QuorvaneObject& self, DispArgs&, Variant& result) {
       result = Variant::fromI4(self.control().Hwnd());
       return S_OK;
     }},
    {{quorvane_id::kLastSendStatus,
      u"LastSendStatus",
      InvokeKind::PropertyGet,
      {},
      kI4Type,
      FUNCFLAG_FHIDDEN | FUNCFLAG_FNONBROWSABLE},
     [](QuorvaneObject& self, DispArgs&, Variant& result) {
       result = Variant::fromI4(static_cast<int32_t>(self.control().LastSendStatus()));
       return S_OK;
     }},
};

constexpr ParamDesc kMessageParams[] = {{u"MessageText", kBstrType}};
constexpr ParamDesc kRequestorParams[] = {{u"Requestor", kBstrType}};

constexpr MemberDesc kEventMembers[] = {
    {event_id::kMessageReceived, contract::kMessageReceivedName, InvokeKind::Method,
     kMessageParams},
    {event_id::kACKRequested, contract::kACKRequestedName, InvokeKind::Method, kRequestorParams},
};

}  // namespace

const DispatchTable<QuorvaneObject>& QuorvaneObject::dispatchTable() {
  static constexpr DispatchTable<QuorvaneObject> table(kQuorvaneMembers, kProgId);
  return table;
}

std::vector<typelib::Member> quorvaneTypeMembers() {
  return typelib::membersFromTable<QuorvaneObject>(kQuorvaneMembers,
                                                   typelib::TypeKind::DualInterface);
}

std::vector<typelib::Member> quorvaneEventTypeMembers() {
  return typelib::membersFromDescs(kEventMembers, typelib::TypeKind::DispInterface);
}

std::string checkQuorvaneMembers() {
  return checkMemberTable<QuorvaneObject>(kQuorvaneMembers);
}

std::string checkQuorvaneEvents() {
  std::vector<const MemberDesc*> descs;
  for (const MemberDesc& desc : kEventMembers)
    descs.push_back(&desc);
  return checkMemberTable(descs);
}

}  // namespace qv::control::component
