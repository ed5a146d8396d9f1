/*
 * Draws the icon in memory on the first call and hands every caller a reference to that same
 * array, which stays valid until the program ends.
 */
#include "control/quorvane_design.h"

namespace qv::control::design {

// Two nested frames around a small text box, the shape the control publishes.
const std::array<uint32_t, kIconPixels * kIconPixels>& iconPicture() {
  static const auto picture = [] {
    std::array<uint32_t, kIconPixels * kIconPixels> pixels{};
    auto ring = [](int x, int y, int inset) {
      const int lo = inset, hi = static_cast<int>(kIconPixels) - 1 - inset;
      // The range checks stop the sides at the corners: inset 1 gives a square from 1 to 30, so
      // pixel (1, 0) has x == lo but stays background.
      return (x == lo || x == hi || y == lo || y == hi) && x >= lo && x <= hi && y >= lo && y <= hi;
    };
    for (int y = 0; y < static_cast<int>(kIconPixels); ++y) {
      for (int x = 0; x < static_cast<int>(kIconPixels); ++x) {
        uint32_t colour = 0xC0C0C0;
        if (ring(x, y, 1)) {
          colour = 0x000080;
        } else if (ring(x, y, 5)) {
          colour = 0x008080;
        } else if (x >= 10 && x <= 21 && y >= 13 && y <= 18) {
          colour = (y == 13 || y == 18 || x == 10 || x == 21) ? 0x000000 : 0xFFFFFF;
        }
        pixels[static_cast<std::size_t>(y) * kIconPixels + static_cast<std::size_t>(x)] = colour;
      }
    }
    return pixels;
  }();
  return picture;
}

}  // namespace qv::control::design
