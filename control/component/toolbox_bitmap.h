// The toolbox picture of the control, which the module carries as bitmap resource 30000 on
// every platform.
#pragma once

#include <cstdint>
#include <vector>

namespace qv::control::component {

inline constexpr int kBitmapWidth = 16;
inline constexpr int kBitmapHeight = 15;

// A 40-byte bitmap header and 16 x 15 pixels of 24 bits, bottom row first.
std::vector<std::uint8_t> toolboxBitmap();

}  // namespace qv::control::component
