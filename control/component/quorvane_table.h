// The tables of the control's members, one per interface: ids, kinds, parameters, flags and
// categories, each with the handler that runs it. A table drives Invoke, the slots of its
// dual interface (platform/com/dual.h) and the type library, so the three cannot disagree;
// its order is the order of the interface's slots.
//
// _Quorvane is published: containers and type-library readers know its members, slots and
// count under its identifier, so its table never changes. A new member goes into a new
// interface with an identifier of its own that the control also answers to, as
// IQuorvaneSendStatus does.
#pragma once

#include "control/component/collection_object.h"
#include "control/component/ids.h"
#include "control/component/quorvane_members.h"
#include "control/component/window_id_object.h"
#include "control/quorvane.h"
#include "platform/com/dispatch.h"

namespace qv::control::component {

namespace quorvane_table {

using com::ParamDesc;

inline constexpr ParamDesc kNameParams[] = {
    {u"NewName", com::kBstrType, com::PARAMFLAG_FIN, {}, com::ParamName::Unlisted}};
inline constexpr ParamDesc kCmdStringParams[] = {
    {u"NewCmdString", com::kBstrType, com::PARAMFLAG_FIN, {}, com::ParamName::Unlisted}};

// The record is only read, but it travels by reference, as the methods always declared it.
inline constexpr ParamDesc kDirectID{
    u"oDirectID", com::interfaceType(u"_clsWindowID", 2),
    com::PARAMFLAG_FIN | com::PARAMFLAG_FOUT | com::PARAMFLAG_FOPT | com::PARAMFLAG_FHASDEFAULT,
    com::kNoObject};
inline constexpr ParamDesc kRequestAckParams[] = {kDirectID};
inline constexpr ParamDesc kSendParams[] = {{u"NewCmdString", com::kBstrType}, kDirectID};

inline constexpr com::TypeDesc kCollectionType = com::interfaceType(u"Collection");

inline com::HResult giveText(com::Variant& result, std::u16string_view text) {
  result = com::Variant::fromString(text);
  return com::S_OK;
}

}  // namespace quorvane_table

inline constexpr com::DispatchMember<Quorvane> kQuorvaneMembers[] = {
    {{quorvane_id::kReceiveString,
      u"ReceiveString",
      com::InvokeKind::PropertyGet,
      {},
      com::kBstrType,
      com::FUNCFLAG_FNONBROWSABLE,
      u"Text"},
     [](Quorvane& self, com::DispArgs&, com::Variant& result) {
       return quorvane_table::giveText(result, self.ReceiveString());
     }},
    {{quorvane_id::kLocalWindowName,
      u"LocalWindowName",
      com::InvokeKind::PropertyGet,
      {},
      com::kBstrType,
      com::FUNCFLAG_FUIDEFAULT,
      u"Behavior"},
     [](Quorvane& self, com::DispArgs&, com::Variant& result) {
       return quorvane_table::giveText(result, self.LocalWindowName());
     }},
    {{quorvane_id::kLocalWindowName, u"LocalWindowName", com::InvokeKind::PropertyPut,
      quorvane_table::kNameParams, com::kVoidType, com::FUNCFLAG_FUIDEFAULT},
     [](Quorvane& self, com::DispArgs& args, com::Variant&) {
       self.LocalWindowName(args.string(0));
       return com::S_OK;
     }},
    {{quorvane_id::kRequestAck, u"RequestAck", com::InvokeKind::Method,
      quorvane_table::kRequestAckParams},
     [](Quorvane& self, com::DispArgs& args, com::Variant&) {
       self.RequestAck(unwrapWindowID(args.object(0)));
       return com::S_OK;
     }},
    {{quorvane_id::kTargetWindowName,
      u"TargetWindowName",
      com::InvokeKind::PropertyGet,
      {},
      com::kBstrType,
      0,
      u"Behavior"},
     [](Quorvane& self, com::DispArgs&, com::Variant& result) {
       return quorvane_table::giveText(result, self.TargetWindowName());
     }},
    {{quorvane_id::kTargetWindowName, u"TargetWindowName", com::InvokeKind::PropertyPut,
      quorvane_table::kNameParams},
     [](Quorvane& self, com::DispArgs& args, com::Variant&) {
       self.TargetWindowName(args.string(0));
       return com::S_OK;
     }},
    {{quorvane_id::kSendCmdString, u"SendCmdString", com::InvokeKind::Method,
      quorvane_table::kSendParams, com::kBoolType},
     [](Quorvane& self, com::DispArgs& args, com::Variant& result) {
       result = com::Variant::fromBool(
           self.SendCmdString(args.string(0), unwrapWindowID(args.object(1))));
       return com::S_OK;
     }},
    {{quorvane_id::kCmdString, u"CmdString", com::InvokeKind::PropertyGet, {}, com::kBstrType},
     [](Quorvane& self, com::DispArgs&, com::Variant& result) {
       return quorvane_table::giveText(result, self.CmdString());
     }},
    {{quorvane_id::kCmdString, u"CmdString", com::InvokeKind::PropertyPut,
      quorvane_table::kCmdStringParams},
     [](Quorvane& self, com::DispArgs& args, com::Variant&) {
       self.CmdString(args.string(0));
       return com::S_OK;
     }},
    {{quorvane_id::kQVControls,
      u"QVControls",
      com::InvokeKind::PropertyGet,
      {},
      quorvane_table::kCollectionType},
     [](Quorvane& self, com::DispArgs&, com::Variant& result) {
       com::ComPtr<com::IDispatch> collection = wrapCollection(self.QVControls());
       if (!collection) {
         return com::E_OUTOFMEMORY;
       }
       result = com::Variant::fromDispatch(collection.get());
       return com::S_OK;
     }},
    {{quorvane_id::kHwnd, u"Hwnd", com::InvokeKind::PropertyGet, {}, com::kI4Type},
     [](Quorvane& self, com::DispArgs&, com::Variant& result) {
       result = com::Variant::fromI4(self.Hwnd());
       return com::S_OK;
     }},
};

inline constexpr com::DispatchTable<Quorvane> kQuorvaneTable(kQuorvaneMembers, kProgId);

// What came of the last send, read right after SendCmdString or RequestAck. Not browsable:
// a design-time property browser has nothing to show before a send.
inline constexpr com::DispatchMember<Quorvane> kSendStatusMembers[] = {
    {{send_status_id::kLastSendStatus,
      u"LastSendStatus",
      com::InvokeKind::PropertyGet,
      {},
      com::kI4Type,
      com::FUNCFLAG_FNONBROWSABLE},
     [](Quorvane& self, com::DispArgs&, com::Variant& result) {
       result = com::Variant::fromI4(static_cast<int32_t>(self.LastSendStatus()));
       return com::S_OK;
     }},
};

inline constexpr com::DispatchTable<Quorvane> kSendStatusTable(kSendStatusMembers, kProgId);

}  // namespace qv::control::component
