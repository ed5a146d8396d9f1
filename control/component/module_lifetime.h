// The module's count of live objects and server locks, which DllCanUnloadNow answers from.
#pragma once

#include "platform/com/class_factory.h"

namespace qv::control::component {

com::ModuleLifetime& moduleLifetime();

}  // namespace qv::control::component
