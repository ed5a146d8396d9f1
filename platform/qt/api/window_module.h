// What the Qt half and its window module agree on. The module links Qt's GUI library and
// xcb; the Qt half loads it only when a program raises a window, so that a program under a
// QCoreApplication never loads what it has no use for.
#pragma once

QT_BEGIN_NAMESPACE
class QWindow;
QT_END_NAMESPACE

namespace quorvane::qt::window {

// Its file, in the folder "quorvane-qt" beside the Qt half's library.
inline constexpr const char* kModuleFolder = "quorvane-qt";
inline constexpr const char* kModuleFile = "window.so";

// Brings `window` to the front with a later copy's tokens (each empty when none came); false
// when there is no window or no GUI application to show it in.
using RaiseWindow = bool(QWindow* window, const char* xdgToken, const char* startupId);
inline constexpr const char* kRaiseWindow = "quorvaneQtRaiseWindow";

}  // namespace quorvane::qt::window
