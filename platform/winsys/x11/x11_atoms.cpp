// Interning of the X11 backend's atom table in one round trip.
#include "platform/winsys/x11/x11_atoms.h"

#include <cstdlib>
#include <string>

namespace qv::winsys::x11 {

std::optional<Atoms> Atoms::intern(xcb_connection_t* connection, int screen) {
  std::array<xcb_intern_atom_cookie_t, kAtomNames.size()> cookies{};
  for (std::size_t i = 0; i < kAtomNames.size(); ++i) {
    cookies[i] = xcb_intern_atom(connection, 0, static_cast<uint16_t>(kAtomNames[i].size()),
                                 kAtomNames[i].data());
  }
  // The manager selection's name depends on the screen, so it cannot sit in the table.
  const std::string manager = "WM_S" + std::to_string(screen);
  xcb_intern_atom_cookie_t managerCookie =
      xcb_intern_atom(connection, 0, static_cast<uint16_t>(manager.size()), manager.data());
  Atoms atoms;
  bool complete = true;
  for (std::size_t i = 0; i < kAtomNames.size(); ++i) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookies[i], nullptr);
    if (reply == nullptr || reply->atom == XCB_ATOM_NONE) {
      complete = false;
    } else {
      atoms.ids_[i] = reply->atom;
    }
    std::free(reply);
  }
  xcb_intern_atom_reply_t* managerReply = xcb_intern_atom_reply(connection, managerCookie, nullptr);
  if (managerReply == nullptr || managerReply->atom == XCB_ATOM_NONE) {
    complete = false;
  } else {
    atoms.managerSelection_ = managerReply->atom;
  }
  std::free(managerReply);
  if (!complete) {
    return std::nullopt;
  }
  return atoms;
}

bool Atoms::isText(xcb_atom_t atom) const {
  for (std::size_t depth = 0; depth < kTextPoolSize; ++depth) {
    if (text(depth) == atom) {
      return true;
    }
  }
  return false;
}

}  // namespace qv::winsys::x11
