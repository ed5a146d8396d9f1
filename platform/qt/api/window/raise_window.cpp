// Brings a primary's window to the front for a later copy, the way the platform Qt runs on
// takes it: on X11 through the window manager with the launch's time, under Wayland with the
// compositor's token, elsewhere as Qt does it.
#include <QtGui/qguiapplication_platform.h>
#if QUORVANE_WINDOW_X11
#include <xcb/xcb.h>
#endif
#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtGui/QGuiApplication>
#include <QtGui/QWindow>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/qt/api/window/startup_notification.h"
#include "platform/qt/api/window_module.h"

namespace quorvane::qt::window {
namespace {

#if QUORVANE_WINDOW_X11
struct Free {
  void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, Free>;

// The atoms of one raise, asked for in one round trip.
enum Atom { ActiveWindow, Supported, StartupInfoBegin, StartupInfo, AtomCount };
constexpr const char* kAtomNames[AtomCount] = {"_NET_ACTIVE_WINDOW", "_NET_SUPPORTED",
                                               "_NET_STARTUP_INFO_BEGIN", "_NET_STARTUP_INFO"};

struct X11 {
  xcb_connection_t* connection;
  xcb_window_t window;
  xcb_window_t root = XCB_WINDOW_NONE;
  xcb_atom_t atoms[AtomCount] = {};
};

// The window's root and the atoms; false when the server answers none of it.
bool ask(X11& x) {
  xcb_intern_atom_cookie_t cookies[AtomCount];
  for (int i = 0; i < AtomCount; ++i) {
    cookies[i] = xcb_intern_atom(
        x.connection, 0, static_cast<std::uint16_t>(std::strlen(kAtomNames[i])), kAtomNames[i]);
  }
  const Reply<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(x.connection, xcb_get_geometry(x.connection, x.window), nullptr));
  for (int i = 0; i < AtomCount; ++i) {
    const Reply<xcb_intern_atom_reply_t> atom(
        xcb_intern_atom_reply(x.connection, cookies[i], nullptr));
    x.atoms[i] = atom ? atom->atom : xcb_atom_t{XCB_ATOM_NONE};
  }
  if (!geometry) {
    return false;
  }
  x.root = geometry->root;
  return true;
}

// Whether a window manager runs that takes activation requests.
bool managerActivates(const X11& x) {
  if (x.atoms[ActiveWindow] == XCB_ATOM_NONE || x.atoms[Supported] == XCB_ATOM_NONE) {
    return false;
  }
  const Reply<xcb_get_property_reply_t> supported(xcb_get_property_reply(
      x.connection,
      xcb_get_property(x.connection, 0, x.root, x.atoms[Supported], XCB_ATOM_ATOM, 0, 4096),
      nullptr));
  if (!supported || supported->format != 32) {
    return false;
  }
  const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(supported.get()));
  const int count = xcb_get_property_value_length(supported.get()) / 4;
  for (int i = 0; i < count; ++i) {
    if (atoms[i] == x.atoms[ActiveWindow]) {
      return true;
    }
  }
  return false;
}

// _NET_ACTIVE_WINDOW from an application (source 1), at the time the user launched the copy.
void requestActive(const X11& x, std::uint32_t time) {
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = x.window;
  event.type = x.atoms[ActiveWindow];
  event.data.data32[0] = 1;
  event.data.data32[1] = time;
  const QWindow* focused = QGuiApplication::focusWindow();
  event.data.data32[2] = focused != nullptr ? static_cast<std::uint32_t>(focused->winId()) : 0;
  xcb_send_event(x.connection, 0, x.root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
}

// Tells the launcher that the later copy's launch is done, so that its busy cursor stops: the
// later copy never shows a window that would say so.
void endLaunch(const X11& x, const std::string& startupId) {
  if (x.atoms[StartupInfoBegin] == XCB_ATOM_NONE || x.atoms[StartupInfo] == XCB_ATOM_NONE) {
    return;
  }
  bool first = true;
  for (const std::string& piece : messagePieces(removeMessage(startupId))) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 8;
    event.window = x.window;
    event.type = first ? x.atoms[StartupInfoBegin] : x.atoms[StartupInfo];
    std::memcpy(event.data.data8, piece.data(), sizeof event.data.data8);
    xcb_send_event(x.connection, 0, x.root, XCB_EVENT_MASK_PROPERTY_CHANGE,
                   reinterpret_cast<const char*>(&event));
    first = false;
  }
}

bool raiseOnX11(QWindow* window, const std::string& startupId) {
  auto* native = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* connection = native != nullptr ? native->connection() : nullptr;
  X11 x{connection, static_cast<xcb_window_t>(window->winId())};
  if (connection == nullptr || !ask(x)) {
    window->raise();
    window->requestActivate();
    return true;
  }
  const std::uint32_t time = launchTime(startupId);
  if (!managerActivates(x)) {
    // Nobody manages the focus: the window takes it itself.
    window->raise();
    window->requestActivate();
  } else if (time != 0) {
    requestActive(x, time);
  } else {
    // Qt asks the same with the latest time it has seen.
    window->requestActivate();
  }
  if (!startupId.empty()) {
    endLaunch(x, startupId);
  }
  xcb_flush(connection);
  return true;
}
#endif

}  // namespace
}  // namespace quorvane::qt::window

extern "C" __attribute__((visibility("default"))) bool quorvaneQtRaiseWindow(
    QWindow* window, const char* xdgToken, [[maybe_unused]] const char* startupId) {
  using namespace quorvane::qt::window;
  static_assert(std::is_same_v<decltype(quorvaneQtRaiseWindow), RaiseWindow>);
  if (window == nullptr || qGuiApp == nullptr) {
    return false;
  }
  // Out of the taskbar first: a minimised window is mapped again (on X11 Qt does so as its
  // state leaves minimised), a hidden one shown, in whatever other state it had.
  const Qt::WindowStates states = window->windowStates();
  if (states.testFlag(Qt::WindowMinimized)) {
    window->setWindowStates(states & ~Qt::WindowMinimized);
  }
  if (!window->isVisible()) {
    window->show();
  }
  const QString platform = QGuiApplication::platformName();
#if QUORVANE_WINDOW_X11
  if (platform == QLatin1String("xcb")) {
    return raiseOnX11(window, startupId != nullptr ? startupId : "");
  }
#endif
  if (platform.startsWith(QLatin1String("wayland"))) {
    // Qt's Wayland platform hands the compositor the token it finds in the environment when a
    // window asks to be activated, and takes it out again.
    if (xdgToken != nullptr && *xdgToken != '\0') {
      qputenv("XDG_ACTIVATION_TOKEN", QByteArray(xdgToken));
    }
    window->requestActivate();
    return true;
  }
  window->raise();
  window->requestActivate();
  return true;
}
