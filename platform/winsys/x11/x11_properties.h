// Private to the X11 backend: reading and writing the properties other clients see on a
// window (WM_CLASS, the two captions, WM_TRANSIENT_FOR, WM_STATE, the process id).
// Reads come in two halves, so that a walk can send a level's requests before any reply.
#pragma once

#include <xcb/xcb.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/winsys/x11/x11_atoms.h"
#include "platform/winsys/x11/x11_link.h"

namespace qv::winsys::x11 {

enum class ClassHalf { Instance, Class };

// One half of WM_CLASS, empty when the window has none in the ICCCM form.
std::string takeWmClass(Link& link, xcb_get_property_cookie_t cookie, ClassHalf half);
// _NET_WM_NAME whole, NULs included; empty when the window has none.
std::optional<std::string> takeNetName(Link& link, xcb_get_property_cookie_t cookie);
// WM_NAME as UTF-8: read as Latin-1 unless it is typed UTF8_STRING.
std::string takeWmName(Link& link, const Atoms& atoms, xcb_get_property_cookie_t cookie);
std::optional<xcb_window_t> takeTransientFor(Link& link, xcb_get_property_cookie_t cookie);
xcb_get_property_cookie_t askWmState(Link& link, const Atoms& atoms, xcb_window_t window);
bool takeHasProperty(Link& link, xcb_get_property_cookie_t cookie);

// WM_CLASS of a window of ours: the program's name, then the class.
void putClass(xcb_connection_t* connection, xcb_window_t window, const std::string& program,
              std::string_view className);
// WM_NAME and _NET_WM_NAME, without waiting for the server.
void putCaption(Link& link, xcb_window_t window, std::string_view caption);
// Writes WM_NAME and _NET_WM_NAME and, when the thread publishes promptly, waits until the
// server has them.
void writeCaption(Link& link, xcb_window_t window, std::string_view caption);

}  // namespace qv::winsys::x11
