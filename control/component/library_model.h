// The type library of QuorvaneCTL as a model: its types in library order, each interface's
// members made from its member table.
#pragma once

#include "platform/com/type_library.h"

namespace qv::control::component {

com::typelib::Library makeLibraryModel();

}  // namespace qv::control::component
