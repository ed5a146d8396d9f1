#include "control/component/toolbox_bitmap.h"

namespace qv::control::component {

namespace {

void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v));
  put16(out, static_cast<std::uint16_t>(v >> 16));
}

struct Rgb {
  std::uint8_t r, g, b;
};

// Two small windows joined by an arrow: one instance handing a string to another.
Rgb pixelAt(int x, int y) {
  constexpr Rgb kBackground{192, 192, 192};
  constexpr Rgb kFrame{0, 0, 128};
  constexpr Rgb kPane{255, 255, 255};
  constexpr Rgb kArrow{200, 0, 0};
  auto inBox = [&](int left, int top, int right, int bottom) {
    return x >= left && x <= right && y >= top && y <= bottom;
  };
  auto onEdge = [&](int left, int top, int right, int bottom) {
    return inBox(left, top, right, bottom) && (x == left || x == right || y == top || y == bottom);
  };
  if (onEdge(0, 1, 5, 7) || onEdge(10, 7, 15, 13)) {
    return kFrame;
  }
  if (inBox(0, 1, 5, 7) || inBox(10, 7, 15, 13)) {
    return kPane;
  }
  const bool shaft = (y == 4 && x >= 6 && x <= 8) || (x == 8 && y >= 4 && y <= 10);
  const bool head = (y == 10 && x == 9) || (y == 9 && x == 9) || (y == 11 && x == 9);
  if (shaft || head) {
    return kArrow;
  }
  return kBackground;
}

}  // namespace

std::vector<std::uint8_t> toolboxBitmap() {
  constexpr std::uint32_t kRowBytes = kBitmapWidth * 3;  // already a multiple of four
  constexpr std::uint32_t kPixelBytes = kRowBytes * kBitmapHeight;
  std::vector<std::uint8_t> out;
  put32(out, 40);
  put32(out, kBitmapWidth);
  put32(out, kBitmapHeight);
  put16(out, 1);   // planes
  put16(out, 24);  // bits per pixel
  put32(out, 0);   // uncompressed
  put32(out, kPixelBytes);
  put32(out, 0);
  put32(out, 0);
  put32(out, 0);
  put32(out, 0);
  for (int row = kBitmapHeight - 1; row >= 0; --row) {
    for (int x = 0; x < kBitmapWidth; ++x) {
      const Rgb p = pixelAt(x, row);
      out.push_back(p.b);
      out.push_back(p.g);
      out.push_back(p.r);
    }
  }
  return out;
}

}  // namespace qv::control::component
