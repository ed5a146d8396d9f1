// The control's members and events as the type library shows them, made from the tables
// that Invoke and the interface's slots run on.
#include "control/component/quorvane_members.h"

#include "control/component/quorvane_table.h"

namespace qv::control::component {

using namespace com;

namespace {

constexpr ParamDesc kMessageParams[] = {{u"MessageText", kBstrType}};
constexpr ParamDesc kRequestorParams[] = {{u"Requestor", kBstrType}};

constexpr MemberDesc kEventMembers[] = {
    {event_id::kMessageReceived, contract::kMessageReceivedName, InvokeKind::Method,
     kMessageParams},
    {event_id::kACKRequested, contract::kACKRequestedName, InvokeKind::Method, kRequestorParams},
};

}  // namespace

std::vector<typelib::Member> quorvaneTypeMembers() {
  return typelib::membersFromTable<Quorvane>(kQuorvaneMembers, typelib::TypeKind::DualInterface);
}

std::vector<typelib::Member> quorvaneEventTypeMembers() {
  return typelib::membersFromDescs(kEventMembers, typelib::TypeKind::DispInterface);
}

std::vector<typelib::Member> sendStatusTypeMembers() {
  return typelib::membersFromTable<Quorvane>(kSendStatusMembers, typelib::TypeKind::DualInterface);
}

std::string checkQuorvaneMembers() {
  return checkMemberTable<Quorvane>(kQuorvaneMembers);
}

std::string checkQuorvaneEvents() {
  std::vector<const MemberDesc*> descs;
  for (const MemberDesc& desc : kEventMembers) {
    descs.push_back(&desc);
  }
  return checkMemberTable(descs);
}

std::string checkSendStatusMembers() {
  return checkMemberTable<Quorvane>(kSendStatusMembers);
}

}  // namespace qv::control::component
