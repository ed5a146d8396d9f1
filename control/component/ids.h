// Every fixed identifier of the library's component surface, in one place: the type library,
// the two classes, the interfaces under their current and earlier identifiers, and the
// ProgID. Changing one breaks every container and saved registration that knows it.
#pragma once

#include <string_view>

#include "control/quorvane_contract.h"
#include "platform/com/guid.h"
#include "platform/com/runtime_library.h"

namespace qv::control::component {

using com::operator""_guid;

// The published ones, under the names the component's code uses.
using contract::kLibraryId;
using contract::kLibraryMajor;
using contract::kLibraryMinor;
using contract::kQuorvaneClsid;
using contract::kQuorvaneEarlierIid;
using contract::kQuorvaneEventsEarlierIid;
using contract::kQuorvaneEventsIid;
using contract::kQuorvaneIid;
using contract::kSendStatusIid;
using contract::kWindowIDClsid;
using contract::kWindowIDIid;

// The library's private way to recognise one of its own records behind an IDispatch.
inline constexpr com::Guid kWindowIDRecordIid = "{6F2B1A40-5C3D-4E8A-9B71-2D4C8E0F1AF1}"_guid;

// The libraries the type library imports: the automation library for IDispatch, and the
// host run time's, for the collection that QVControls returns.
inline constexpr com::Guid kRuntimeLibraryId = com::runtime::kLibraryId;
inline constexpr com::Guid kRuntimeCollectionIid = com::runtime::kCollectionIid;

using contract::kProgId;
inline constexpr std::u16string_view kLibraryName = u"QuorvaneCTL";

// OLEMISC_SETCLIENTSITEFIRST | ACTIVATEWHENVISIBLE | INSIDEOUT | CANTLINKINSIDE |
// RECOMPOSEONRESIZE.
inline constexpr std::uint32_t kQuorvaneMiscStatus = 0x00020191;
inline constexpr int kToolboxBitmapId = 30000;

}  // namespace qv::control::component
