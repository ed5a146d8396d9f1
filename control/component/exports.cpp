// The module's four exports and its load and unload entry points. Nothing else of the
// module is visible outside it (see exports.map).
#include "control/component/type_library.h"
#include "platform/com/server.h"
#include "platform/host/library_main.h"

using qv::com::Guid;
using qv::com::HResult;
namespace component = qv::control::component;

extern "C" QV_COM_EXPORT HResult DllRegisterServer() {
  return qv::com::serverRegister(component::serverDescriptor(),
                                 qv::com::modulePathOf(&DllRegisterServer));
}

extern "C" QV_COM_EXPORT HResult DllUnregisterServer() {
  return qv::com::serverUnregister(component::serverDescriptor());
}

extern "C" QV_COM_EXPORT HResult DllGetClassObject(const Guid& clsid, const Guid& iid, void** out) {
  return qv::com::serverGetClassObject(component::serverDescriptor(), clsid, iid, out);
}

extern "C" QV_COM_EXPORT HResult DllCanUnloadNow() {
  return qv::com::serverCanUnloadNow(component::serverDescriptor());
}

namespace {

// The loader has no library-main of its own to call; these reach the run time's.
__attribute__((constructor)) void moduleLoaded() {
  qv::host::LibraryMain("QuorvaneCTL.ocx", qv::host::AttachReason::ProcessAttach);
}

__attribute__((destructor)) void moduleUnloaded() {
  qv::host::LibraryMain("QuorvaneCTL.ocx", qv::host::AttachReason::ProcessDetach);
}

}  // namespace
