// Self-registration in the system's registry: the control's class (its in-process server, the
// apartment model, its ProgIDs, type library, control and miscellaneous-status keys), the
// ProgIDs, the earlier interface identifiers that the type library does not carry, and the
// type library itself. For the machine when the caller is elevated, else for the user
// (HKCU\Software\Classes), which needs no rights and which the system reads first.
#pragma once

#include "platform/com/hresult.h"
#include "platform/com/windows/system_registry.h"

namespace qv::control::component::windows {

using com::windows::registrationScope;
using com::windows::Scope;

com::HResult registerServer(Scope scope);
// Removes everything registerServer writes; keys that are already gone are no failure.
com::HResult unregisterServer(Scope scope);

}  // namespace qv::control::component::windows
