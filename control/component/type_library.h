// The library's description of itself: the type library model, and the descriptor that the
// four exports hand to the run time's server routines.
#pragma once

#include "platform/com/server.h"
#include "platform/com/type_library.h"

namespace qv::control::component {

// Built once from the member tables; the TYPELIB resource holds the same model serialised.
const com::typelib::Library& typeLibrary();
const com::ServerDescriptor& serverDescriptor();

}  // namespace qv::control::component
