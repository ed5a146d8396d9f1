// Every fixed identifier of the library's component surface, in one place: the type library,
// the two classes, the interfaces under their current and earlier identifiers, and the
// ProgID. Changing one breaks every container and saved registration that knows it.
#pragma once

#include <string_view>

#include "platform/com/guid.h"
#include "platform/com/runtime_library.h"

namespace qv::control::component {

using com::operator""_guid;

inline constexpr com::Guid kLibraryId = "{6F2B1A40-5C3D-4E8A-9B71-2D4C8E0F1A01}"_guid;
inline constexpr std::uint16_t kLibraryMajor = 1;
inline constexpr std::uint16_t kLibraryMinor = 1;

inline constexpr com::Guid kQuorvaneClsid = "{6F2B1A40-5C3D-4E8A-9B71-2D4C8E0F1A02}"_guid;
inline constexpr com::Guid kWindowIDClsid = "{6F2B1A40-5C3D-4E8A-9B71-2D4C8E0F1A03}"_guid;

inline constexpr com::Guid kQuorvaneIid = "{6F2B1A40-5C3D-4E8A-9B71-2D4C8E0F1A11}"_guid;
// The default interface's identifier before version 1.1; Quorvane___v0 in the library.
inline constexpr com::Guid kQuorvaneEarlierIid = "{6F2B1A40-5C3D-4E8A-9B71-2D4C8E0F1A10}"_guid;
inline constexpr com::Guid kQuorvaneEventsIid = "{6F2B1A40-5C3D-4E8A-9B71-2D4C8E0F1A21}"_guid;
inline constexpr com::Guid kQuorvaneEventsEarlierIid =
    "{6F2B1A40-5C3D-4E8A-9B71-2D4C8E0F1A20}"_guid;
inline constexpr com::Guid kWindowIDIid = "{6F2B1A40-5C3D-4E8A-9B71-2D4C8E0F1A31}"_guid;

// The library's private way to recognise one of its own records behind an IDispatch.
inline constexpr com::Guid kWindowIDRecordIid = "{6F2B1A40-5C3D-4E8A-9B71-2D4C8E0F1AF1}"_guid;
// The container-facing interfaces of the control and of its site.
inline constexpr com::Guid kControlIid = "{6F2B1A40-5C3D-4E8A-9B71-2D4C8E0F1AC1}"_guid;
inline constexpr com::Guid kControlSiteIid = "{6F2B1A40-5C3D-4E8A-9B71-2D4C8E0F1AC2}"_guid;
inline constexpr com::Guid kPropertyBagIid = "{6F2B1A40-5C3D-4E8A-9B71-2D4C8E0F1AC3}"_guid;

// The libraries the type library imports: the automation library for IDispatch, and the
// host run time's, for the collection that QVControls returns.
inline constexpr com::Guid kRuntimeLibraryId = com::runtime::kLibraryId;
inline constexpr com::Guid kRuntimeCollectionIid = com::runtime::kCollectionIid;

inline constexpr std::u16string_view kProgId = u"QuorvaneCTL.Quorvane";
inline constexpr std::u16string_view kLibraryName = u"QuorvaneCTL";

// OLEMISC_SETCLIENTSITEFIRST | ACTIVATEWHENVISIBLE | INSIDEOUT | CANTLINKINSIDE |
// RECOMPOSEONRESIZE.
inline constexpr std::uint32_t kQuorvaneMiscStatus = 0x00020191;
inline constexpr int kToolboxBitmapId = 30000;

}  // namespace qv::control::component
