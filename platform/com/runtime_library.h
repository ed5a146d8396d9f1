// The run time's own type library, QuorvaneRuntime: the types the run time lends to the
// components that run on it, whose libraries import it. Today that is the keyed collection
// a component hands out (a control's list of its peers, say). The run time carries the
// library in its file as a module carries its own (module_resources.h), made at build time
// from the descriptions below, which the components' collection objects run on too.
#pragma once

#include <string_view>

#include "platform/base/export.h"
#include "platform/com/module_resources.h"
#include "platform/com/type_library.h"

namespace qv::com::runtime {

inline constexpr Guid kLibraryId = "{6F2B1A40-5C3D-4E8A-9B71-2D4C8E0F1AE1}"_guid;
inline constexpr std::uint16_t kLibraryMajor = 1;
inline constexpr std::uint16_t kLibraryMinor = 0;
inline constexpr std::u16string_view kLibraryName = u"QuorvaneRuntime";
// The file its importers name, found beside them.
inline constexpr std::u16string_view kLibraryFile = u"libquorvane-runtime.so.1";

// Collection: Item by 1-based index or by key (the default member), Count, and _NewEnum
// for For Each. A dispatch interface: it has no table beyond IDispatch's.
inline constexpr Guid kCollectionIid = "{6F2B1A40-5C3D-4E8A-9B71-2D4C8E0F1AE2}"_guid;
inline constexpr DispId kCollectionItemId = DISPID_VALUE;
inline constexpr DispId kCollectionCountId = 1;
inline constexpr DispId kCollectionNewEnumId = -4;

inline constexpr ParamDesc kCollectionItemParams[] = {{u"Index", kVariantType}};
inline constexpr MemberDesc kCollectionMembers[] = {
    {kCollectionItemId, u"Item", InvokeKind::Method, kCollectionItemParams, kDispatchType},
    {kCollectionCountId, u"Count", InvokeKind::PropertyGet, {}, kI4Type},
    {kCollectionNewEnumId,
     u"_NewEnum",
     InvokeKind::Method,
     {},
     TypeDesc{VT_UNKNOWN},
     FUNCFLAG_FRESTRICTED | FUNCFLAG_FHIDDEN},
};

// How a library imports this one; inline, so that a library's description can be made where
// the run time's own library is not built (the Windows type library is written from it).
inline typelib::ImportedLibrary libraryImport() {
  return {std::u16string(kLibraryName), std::u16string(kLibraryFile), kLibraryId, kLibraryMajor,
          kLibraryMinor};
}
QV_EXPORT const typelib::Library& runtimeLibrary();
// What the run time's resource section holds: the library as TYPELIB 1.
QV_EXPORT std::vector<resources::Resource> runtimeResources();

}  // namespace qv::com::runtime
