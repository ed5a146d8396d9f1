// The shape of the window tree a control publishes, as the run time builds it and as every
// walk recognises it: the class names (a prefix and a kind) and the static frame's caption.
// The names are ASCII, so one spelling gives the window system's UTF-8 and the control's
// UTF-16 alike.
#pragma once

#include <cstddef>
#include <string_view>

namespace qv::winsys::shape {

template <std::size_t N>
struct TreeName {
  char narrow[N] = {};
  char16_t wide[N] = {};

  consteval TreeName(const char (&text)[N]) {  // NOLINT(google-explicit-constructor)
    for (std::size_t i = 0; i < N; ++i) {
      narrow[i] = text[i];
      wide[i] = static_cast<char16_t>(text[i]);
    }
  }
  constexpr std::string_view utf8() const { return {narrow, N - 1}; }
  constexpr std::u16string_view utf16() const { return {wide, N - 1}; }
};

// The prefix of the class names of the run time's windows; a walk also takes the older one.
inline constexpr TreeName kClassPrefix{"ThunderRT6"};
inline constexpr TreeName kOlderClassPrefix{"Thunder"};

// The kinds that follow the prefix.
inline constexpr TreeName kHostKind{"UserControlDC"};
inline constexpr TreeName kFrameKind{"Frame"};
inline constexpr TreeName kTextBoxKind{"TextBox"};

// The caption of a control's outer frame, the first child of its control-host window.
inline constexpr TreeName kStaticFrameCaption{"QuorvaneStaticFrame"};

}  // namespace qv::winsys::shape
