// The type library the module carries (its TYPELIB resource), read once per process, for the
// files of this folder that answer from it. Included after the system's headers.
#pragma once

#include "platform/com/guid.h"

#include <windows.h>
// After windows.h, which it needs.
#include <oaidl.h>

namespace qv::com::windows {

// The type information of one of the library's types, by its identifier; for a dual
// interface, its table's half, which Invoke calls through. A new reference, or null when the
// library cannot be read.
ITypeInfo* typeInfoOf(const Guid& guid);
// The type as the library describes it; for a dual interface its dispatch half, as
// IDispatch::GetTypeInfo hands it out.
ITypeInfo* dispatchTypeInfoOf(const Guid& guid);

}  // namespace qv::com::windows
