#include "control/component/library_main.h"

namespace qv::control::component {

// Per-thread discovery state is made on first use and ends with its thread, so neither
// attach nor detach has work to do; the routine exists so the run time can take it over.
bool qvLibraryMain(AttachReason) {
  return true;
}

}  // namespace qv::control::component
