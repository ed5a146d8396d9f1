// The run time's library-main routine: every component module's load and unload reach it,
// so the run time knows which modules of its own kind are in the process.
#pragma once

#include "platform/base/export.h"

namespace qv::host {

enum class AttachReason {
  ProcessDetach = 0,
  ProcessAttach = 1,
  ThreadAttach = 2,
  ThreadDetach = 3,
};

// Answers whether the module may stay loaded. A module passes its own name.
QV_EXPORT bool LibraryMain(const char* module, AttachReason reason);

// How many modules are attached now, for diagnostics and tests.
QV_EXPORT int attachedModules();

}  // namespace qv::host
