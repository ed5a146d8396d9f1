// The automation library (stdole2.tlb), which every library imports for IDispatch. It is no
// file here: readers know it, and automationLibrary() is the description they give of it,
// IUnknown and IDispatch with their slots. The structures their methods pass (the
// interface identifier, the call's arguments, the exception information) are not
// described; their pointers show as void*.
#pragma once

#include "platform/base/export.h"
#include "platform/com/type_library.h"

namespace qv::com::typelib {

inline constexpr Guid kAutomationLibraryId = "{00020430-0000-0000-C000-000000000046}"_guid;
inline constexpr std::uint16_t kAutomationMajor = 2;
inline constexpr std::uint16_t kAutomationMinor = 0;

QV_EXPORT const Library& automationLibrary();

}  // namespace qv::com::typelib
