// What the library carries in its resource section, made from the same models the code
// uses, so the file can never describe a different library than the one inside it.
#pragma once

#include <vector>

#include "control/component/resources.h"

namespace qv::control::component {

inline constexpr int kBitmapWidth = 16;
inline constexpr int kBitmapHeight = 15;

std::vector<resources::Resource> libraryResources();
resources::VersionBlock libraryVersion();
// The toolbox picture: a 40-byte bitmap header and 16 x 15 pixels of 24 bits, bottom row
// first.
std::vector<std::uint8_t> toolboxBitmap();

}  // namespace qv::control::component
