// The published contract of the Quorvane control, as a container programs against it: the
// ProgID, the class and interface identifiers, the dispatch ids of every member and event,
// and the events' names. It is what a header generated from the type library would be, and
// the only place these numbers are written; the component's own tables are made from it.
// Changing a value breaks every container and saved registration that knows it.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/com/guid.h"

namespace qv::control::contract {

using com::operator""_guid;
using DispId = std::int32_t;

inline constexpr std::u16string_view kProgId = u"QuorvaneCTL.Quorvane";

inline constexpr com::Guid kLibraryId = "{6F2B1A40-5C3D-4E8A-9B71-2D4C8E0F1A01}"_guid;
inline constexpr std::uint16_t kLibraryMajor = 1;
inline constexpr std::uint16_t kLibraryMinor = 1;

inline constexpr com::Guid kQuorvaneClsid = "{6F2B1A40-5C3D-4E8A-9B71-2D4C8E0F1A02}"_guid;
inline constexpr com::Guid kWindowIDClsid = "{6F2B1A40-5C3D-4E8A-9B71-2D4C8E0F1A03}"_guid;

// _Quorvane, the control's default interface, and __Quorvane, its events; each also answers
// to its identifier before version 1.1.
inline constexpr com::Guid kQuorvaneIid = "{6F2B1A40-5C3D-4E8A-9B71-2D4C8E0F1A11}"_guid;
inline constexpr com::Guid kQuorvaneEarlierIid = "{6F2B1A40-5C3D-4E8A-9B71-2D4C8E0F1A10}"_guid;
inline constexpr com::Guid kQuorvaneEventsIid = "{6F2B1A40-5C3D-4E8A-9B71-2D4C8E0F1A21}"_guid;
inline constexpr com::Guid kQuorvaneEventsEarlierIid =
    "{6F2B1A40-5C3D-4E8A-9B71-2D4C8E0F1A20}"_guid;
// _clsWindowID, the record's interface.
inline constexpr com::Guid kWindowIDIid = "{6F2B1A40-5C3D-4E8A-9B71-2D4C8E0F1A31}"_guid;

// The members of _Quorvane.
namespace quorvane_id {
inline constexpr DispId kReceiveString = 0x68030005;
inline constexpr DispId kLocalWindowName = 0x68030004;
inline constexpr DispId kRequestAck = 0x60030007;
inline constexpr DispId kTargetWindowName = 0x68030003;
inline constexpr DispId kSendCmdString = 0x60030011;
inline constexpr DispId kCmdString = 0x68030002;
inline constexpr DispId kQVControls = 0x68030001;
inline constexpr DispId kHwnd = 0x68030000;
}  // namespace quorvane_id

// IQuorvaneSendStatus, a second interface of the control beside _Quorvane, which stays as
// it was published: what came of the last send, beyond the Boolean SendCmdString answers.
// A client asks the control for it by this identifier.
inline constexpr com::Guid kSendStatusIid = "{CA80F7C3-545A-4BF3-8260-213CD780E679}"_guid;

namespace send_status_id {
// Read-only: a value of SendStatus below.
inline constexpr DispId kLastSendStatus = 0x68030006;
}  // namespace send_status_id

// The events of __Quorvane, each with one string argument.
namespace event_id {
inline constexpr DispId kMessageReceived = 1;
inline constexpr DispId kACKRequested = 2;
}  // namespace event_id

inline constexpr std::u16string_view kMessageReceivedName = u"MessageReceived";
inline constexpr std::u16string_view kACKRequestedName = u"ACKRequested";

// The members of _clsWindowID.
namespace window_id_id {
inline constexpr DispId kParentHwnd = 0x68030003;
inline constexpr DispId kWindowName = 0x68030002;
inline constexpr DispId kClass = 0x68030001;
inline constexpr DispId kHwnd = 0x68030000;
}  // namespace window_id_id

// What LastSendStatus reads.
enum class SendStatus : std::int32_t {
  Delivered = 0,     // the peer's box processed the text before the call returned
  Accepted = 1,      // the peer holds the text and will process it once it is free
  NoTarget = 2,      // no peer of that name, or the window was not there (or went away)
  TimedOut = 3,      // the peer did not answer in time (the text was withdrawn), or the search
                     // by name ran past its bound (nothing was sent)
  Refused = 4,       // not processed: the peer was busy, the text empty or too long
  Disconnected = 5,  // the connection to the window system is gone
};

// The status's name as written above ("Delivered", "NoTarget", ...), for messages and logs.
constexpr const char* to_string(SendStatus status) {
  switch (status) {
    case SendStatus::Delivered:
      return "Delivered";
    case SendStatus::Accepted:
      return "Accepted";
    case SendStatus::NoTarget:
      return "NoTarget";
    case SendStatus::TimedOut:
      return "TimedOut";
    case SendStatus::Refused:
      return "Refused";
    case SendStatus::Disconnected:
      return "Disconnected";
  }
  return "SendStatus?";
}

}  // namespace qv::control::contract
