// Text1, the viewer's text box: plain text without wrapping, both scroll bars, at its place on
// the form. Kept apart from the form so that the load benchmark measures the very box the
// viewer shows.
#pragma once

#include <QPlainTextEdit>
#include <QWidget>

namespace qv::viewer {

inline constexpr int kTwipsPerPixel = 15;

constexpr int pixels(int twips) {
  return twips / kTwipsPerPixel;
}

// The form's size in pixels.
inline constexpr int kFormWidth = pixels(7110);
inline constexpr int kFormHeight = pixels(3750);

// Makes Text1 as a child of the form, holding its design-time text.
QPlainTextEdit* createText1(QWidget* form);

}  // namespace qv::viewer
