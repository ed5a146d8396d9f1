// What the library carries in its resource section, made from the same models the code
// uses, so the file can never describe a different library than the one inside it.
#pragma once

#include <vector>

#include "control/component/resources.h"
#include "control/component/toolbox_bitmap.h"

namespace qv::control::component {

std::vector<resources::Resource> libraryResources();
resources::VersionBlock libraryVersion();

}  // namespace qv::control::component
