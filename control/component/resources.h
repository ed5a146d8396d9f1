// The resource section's format belongs to the run time, which carries a section of its
// own; the component's code reaches it under the component's name.
#pragma once

#include "platform/com/module_resources.h"

namespace qv::control::component {
namespace resources = com::resources;
}  // namespace qv::control::component
