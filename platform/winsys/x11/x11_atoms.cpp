// Interning of the X11 backend's atom table in one round trip.
#include "platform/winsys/x11/x11_atoms.h"

#include <optional>
#include <stdexcept>
#include <string>

#include "platform/winsys/x11/x11_reply.h"

namespace qv::winsys::x11 {
namespace {

xcb_intern_atom_cookie_t askAtom(xcb_connection_t* connection, std::string_view name) {
  return xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.data());
}

// Why the atom has no id, or nothing when it has one.
std::optional<std::string> failure(xcb_connection_t* connection,
                                   const Answer<xcb_intern_atom_reply_t>& answer) {
  if (answer.reply && answer.reply->atom != XCB_ATOM_NONE) {
    return std::nullopt;
  }
  if (answer.error) {
    return "the server refused it with X error " + std::to_string(answer.error->error_code);
  }
  if (xcb_connection_has_error(connection) != 0) {
    return "the connection to the server broke";
  }
  return "the server gave it no id";
}

}  // namespace

Atoms Atoms::intern(xcb_connection_t* connection, int screen, const std::string& display) {
  std::array<xcb_intern_atom_cookie_t, kAtomNames.size()> cookies{};
  for (std::size_t i = 0; i < kAtomNames.size(); ++i) {
    cookies[i] = askAtom(connection, kAtomNames[i]);
  }
  // The manager selection's name depends on the screen, so it cannot sit in the table.
  const std::string manager = "WM_S" + std::to_string(screen);
  const xcb_intern_atom_cookie_t managerCookie = askAtom(connection, manager);
  Atoms atoms;
  // Every reply is read, so that none is left behind on the connection; the first failure is
  // the one reported.
  std::string failed;
  const auto take = [&](xcb_intern_atom_cookie_t cookie, std::string_view name) -> xcb_atom_t {
    Answer<xcb_intern_atom_reply_t> answer = ask(xcb_intern_atom_reply, connection, cookie);
    if (auto why = failure(connection, answer)) {
      if (failed.empty()) {
        failed = "X11: cannot intern the atom " + std::string(name) + " on display " + display +
                 ": " + *why;
      }
      return XCB_ATOM_NONE;
    }
    return answer.reply->atom;
  };
  for (std::size_t i = 0; i < kAtomNames.size(); ++i) {
    atoms.ids_[i] = take(cookies[i], kAtomNames[i]);
  }
  atoms.managerSelection_ = take(managerCookie, manager);
  if (!failed.empty()) {
    throw std::runtime_error(failed);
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
