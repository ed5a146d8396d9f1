// What the module knows of itself, over the server machinery of platform/com/windows: its
// handle and file, the count of its live objects, and how a member's failure reaches a
// caller (the control's error number and words, from the source "QuorvaneCTL.Quorvane").
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/com/hresult.h"
#include "platform/com/windows/module_file.h"
#include "platform/com/windows/server_module.h"

namespace qv::control::component::windows {

using com::windows::ModuleObject;
using com::windows::modulePath;
using com::windows::setModuleHandle;

// A member's failure as the caller sees it: an HRESULT of the control facility with the
// error's number, its description in the thread's error information.
com::HResult reportError(std::int32_t number, std::u16string_view description);
// The same for whatever a member threw.
com::HResult reportCurrentException();

// Runs a member body, turning what it throws into the caller's failure.
template <class Body>
com::HResult guarded(Body&& body) {
  try {
    return body();
  } catch (...) {
    return reportCurrentException();
  }
}

}  // namespace qv::control::component::windows
