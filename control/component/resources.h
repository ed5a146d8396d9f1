// The module's resource section is the run time's format; the library's tools and tests
// know it under the component's name as well.
#pragma once

#include "platform/com/module_resources.h"

namespace qv::control::component {
namespace resources = com::resources;
}  // namespace qv::control::component
