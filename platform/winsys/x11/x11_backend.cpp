// The X11 backend's entry in the table of backends: there is a desktop to connect to when
// DISPLAY names one, and every message about it names that display. A Wayland session without
// XWayland is told apart, since no desktop session would help there.
#include <cstdlib>
#include <string>

#include "platform/winsys/window_system.h"
#include "platform/winsys/x11/x11_desktop.h"

namespace qv::winsys {
namespace {

std::string display() {
  const char* named = std::getenv("DISPLAY");
  return named != nullptr ? std::string(named) : std::string();
}

bool available() {
  return !display().empty();
}

std::shared_ptr<WindowSystem> create() {
  return X11Desktop::create(std::getenv("DISPLAY"));
}

DesktopWords words() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (display().empty() && wayland != nullptr && *wayland != '\0') {
    return {
        .place = x11Place(display()),
        .absent = "no X server",
        .absentWhy = std::string("Quorvane needs X11 or XWayland, and the Wayland session "
                                 "(WAYLAND_DISPLAY=") +
                     wayland + ") offers no X display: DISPLAY is not set",
        .absentHelp = "turn on XWayland in the compositor, or log in to an X11 session",
        .openHelp = "is its X server running, and may this user connect to it?",
        .lostHelp = "its X server went away or closed the connection",
    };
  }
  return {
      .place = x11Place(display()),
      .absent = "no X display",
      .absentWhy = "DISPLAY is not set",
      .absentHelp =
          "run the program inside a desktop session, or set DISPLAY to the display "
          "to use",
      .openHelp = "is its X server running, and may this user connect to it?",
      .lostHelp = "its X server went away or closed the connection",
  };
}

}  // namespace

std::string x11Place(const std::string& display) {
  return "the X display " + display;
}

extern const BackendEntry kX11Backend{"x11", true, available, create, words};

}  // namespace qv::winsys
