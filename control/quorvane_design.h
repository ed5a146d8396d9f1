// The control's design surface: windowless content a designer shows and a running program
// never turns into windows. Positions and sizes in twips; colours as the run time encodes
// them (0x80000000 | n for system colour n).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qv::control::design {

inline constexpr int kSurfaceWidth = 5070;
inline constexpr int kSurfaceHeight = 2910;
inline constexpr uint32_t kSurfaceBackColor = 0x8000000C;  // application workspace

struct Placement {
  int left, top, width, height;
};

inline constexpr Placement kIconPlacement{105, 105, 480, 480};

struct Note {
  std::u16string_view name;
  Placement place;
  uint32_t foreColor;
  bool autoSize;
  std::u16string_view caption;
};

// Every label is transparent.
inline constexpr std::array<Note, 3> kNotes{{
    {u"lblNotes(0)",
     {135, 2535, 4695, 195},
     0x0000FFFF,
     true,
     u"NEVER add any Timers or controls that expose an hWnd property."},
    {u"lblNotes(1)",
     {135, 795, 4695, 645},
     0x8000000E,
     false,
     u"Creates a Textbox in a frame in a frame. Outer Frame provides a Static (read-only) window "
     u"to search for. Inner frame provides the target. Textbox provides the Change event."},
    {u"lblNotes(2)",
     {150, 1620, 4695, 645},
     0x8000000E,
     false,
     u"I did it this way because I plan on adding a method that returns a collection of all "
     u"instances running at any given time. The only way to do this is to have one frame whos "
     u"caption never changes."},
}};

inline constexpr std::size_t kIconPixels = 32;
// The icon: 32 x 32 pixels, 0xRRGGBB, rows top to bottom.
const std::array<uint32_t, kIconPixels * kIconPixels>& iconPicture();

}  // namespace qv::control::design
