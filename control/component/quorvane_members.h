// The member tables of the library's interfaces (quorvane_members.cpp, window_id_object.cpp),
// built on the dispatch ids of the published contract; they drive both Invoke and the type
// library.
#pragma once

#include <string>
#include <vector>

#include "control/quorvane_contract.h"
#include "platform/com/type_library.h"

namespace qv::control::component {

namespace quorvane_id = contract::quorvane_id;
namespace send_status_id = contract::send_status_id;
namespace event_id = contract::event_id;
namespace window_id_id = contract::window_id_id;

// The members of _Quorvane, __Quorvane and IQuorvaneSendStatus as the type library shows them.
std::vector<com::typelib::Member> quorvaneTypeMembers();
std::vector<com::typelib::Member> quorvaneEventTypeMembers();
std::vector<com::typelib::Member> sendStatusTypeMembers();
// What checkMemberTable says of the control's dispatch tables and its event table.
std::string checkQuorvaneMembers();
std::string checkQuorvaneEvents();
std::string checkSendStatusMembers();

}  // namespace qv::control::component
