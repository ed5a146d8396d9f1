// The fixed dispatch ids of the library's interfaces, as containers call them. The member
// tables built on them (quorvane_members.cpp, window_id_object.cpp) drive both Invoke and
// the type library.
#pragma once

#include <string>
#include <vector>

#include "platform/com/type_library.h"

namespace qv::control::component {

namespace quorvane_id {
inline constexpr com::DispId kReceiveString = 0x68030005;
inline constexpr com::DispId kLocalWindowName = 0x68030004;
inline constexpr com::DispId kRequestAck = 0x60030007;
inline constexpr com::DispId kTargetWindowName = 0x68030003;
inline constexpr com::DispId kSendCmdString = 0x60030011;
inline constexpr com::DispId kCmdString = 0x68030002;
inline constexpr com::DispId kQVControls = 0x68030001;
inline constexpr com::DispId kHwnd = 0x68030000;
// Hidden, read-only: how the last send ended (control::SendStatus), beyond the Boolean.
inline constexpr com::DispId kLastSendStatus = 0x68030006;
}  // namespace quorvane_id

namespace event_id {
inline constexpr com::DispId kMessageReceived = 1;
inline constexpr com::DispId kACKRequested = 2;
}  // namespace event_id

namespace window_id_id {
inline constexpr com::DispId kParentHwnd = 0x68030003;
inline constexpr com::DispId kWindowName = 0x68030002;
inline constexpr com::DispId kClass = 0x68030001;
inline constexpr com::DispId kHwnd = 0x68030000;
}  // namespace window_id_id

// The members of _Quorvane and __Quorvane as the type library shows them.
std::vector<com::typelib::Member> quorvaneTypeMembers();
std::vector<com::typelib::Member> quorvaneEventTypeMembers();
// What checkMemberTable says of the control's dispatch table and its event table.
std::string checkQuorvaneMembers();
std::string checkQuorvaneEvents();

}  // namespace qv::control::component
