// The server's side of DllGetClassObject and DllCanUnloadNow: a class factory of the system's
// for the one class the module serves, which makes its objects through the given function,
// and the answer to whether the module may go.
#pragma once

#include "platform/com/guid.h"
#include "platform/com/hresult.h"

namespace qv::com::windows {

// Makes an object and answers the interface asked for, or fails leaving *out null.
using CreateObject = HResult (*)(const Guid& iid, void** out);

HResult getClassObject(const Guid& clsid, const Guid& iid, void** out, const Guid& served,
                       CreateObject create);
// S_OK when no object of the module is alive and no lock is held, else S_FALSE.
HResult canUnloadNow();

}  // namespace qv::com::windows
