// The module's four exports and its load entry point, in our component ABI, whose calls are
// the system's on x86-64. Creation goes through the control's class factory; clsWindowID
// has none, since its records come only from the library.
#include <cstdint>

#include "platform/com/windows/class_object.h"
#include "platform/host/library_main.h"

#include "control/component/windows/module.h"
#include "control/component/windows/native.h"
#include "control/component/windows/quorvane_object.h"
#include "control/component/windows/registration.h"

using namespace qv::control::component::windows;

extern "C" {

// The system's BOOL DllMain(HINSTANCE, DWORD, LPVOID).
int DllMain(void* module, std::uint32_t reason, void*) {
  const auto why = static_cast<qv::host::AttachReason>(reason);
  if (why == qv::host::AttachReason::ProcessAttach) {
    setModuleHandle(module);
  }
  return qv::host::LibraryMain("QuorvaneCTL", why) ? 1 : 0;
}

qv::com::HResult DllGetClassObject(const qv::com::Guid& clsid, const qv::com::Guid& iid,
                                   void** out) {
  return qv::com::windows::getClassObject(clsid, iid, out, qv::control::component::kQuorvaneClsid,
                                          &QuorvaneObject::create);
}

qv::com::HResult DllCanUnloadNow() {
  return qv::com::windows::canUnloadNow();
}

qv::com::HResult DllRegisterServer() {
  return registerServer(registrationScope());
}

qv::com::HResult DllUnregisterServer() {
  return unregisterServer(registrationScope());
}

}  // extern "C"
