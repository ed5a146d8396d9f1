// The library-main routine that the module's load and unload reach. The run time has none
// of its own yet, so the library keeps it here.
#pragma once

namespace qv::control::component {

enum class AttachReason {
  ProcessDetach = 0,
  ProcessAttach = 1,
  ThreadAttach = 2,
  ThreadDetach = 3
};

// Answers whether the module may stay loaded.
bool qvLibraryMain(AttachReason reason);

}  // namespace qv::control::component
