// Interning of the X11 backend's atom table, a group at a time, each in one round trip at most.
#include "platform/winsys/x11/x11_atoms.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/winsys/window_system.h"
#include "platform/winsys/x11/x11_desktop.h"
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

std::string managerName(int screen) {
  // The manager selection's name depends on the screen, so it cannot sit in the table.
  return "WM_S" + std::to_string(screen);
}

}  // namespace

void Atoms::start(xcb_connection_t* connection, int screen, std::string display) {
  connection_ = connection;
  screen_ = screen;
  display_ = std::move(display);
  std::lock_guard guard(lock_);
  askLocked(AtomGroup::Send);
}

void Atoms::prefetch(AtomGroup group) const {
  if (known_[static_cast<std::size_t>(group)].load(std::memory_order_acquire)) {
    return;
  }
  std::lock_guard guard(lock_);
  askLocked(group);
}

void Atoms::askLocked(AtomGroup group) const {
  const auto g = static_cast<std::size_t>(group);
  if (asked_[g]) {
    return;
  }
  asked_[g] = true;
  for (std::size_t i = 0; i < kAtomNames.size(); ++i) {
    if (kAtomGroupOf[i] == group) {
      cookies_[i] = askAtom(connection_, kAtomNames[i]);
    }
  }
  if (group == AtomGroup::Send) {
    managerCookie_ = askAtom(connection_, managerName(screen_));
  }
}

void Atoms::settle(AtomGroup group) const {
  const auto g = static_cast<std::size_t>(group);
  std::lock_guard guard(lock_);
  if (!known_[g].load(std::memory_order_relaxed) && failed_[g].empty()) {
    askLocked(group);
    // Every reply is read, so that none is left behind on the connection; the first failure is
    // the one reported.
    const auto take = [&](xcb_intern_atom_cookie_t cookie, std::string_view name) -> xcb_atom_t {
      Answer<xcb_intern_atom_reply_t> answer = ask(xcb_intern_atom_reply, connection_, cookie);
      if (auto why = failure(connection_, answer)) {
        if (failed_[g].empty()) {
          broken_[g] = xcb_connection_has_error(connection_) != 0;
          failed_[g] = "X11: cannot intern the atom " + std::string(name) + " on display " +
                       display_ + ": " + *why;
        }
        return XCB_ATOM_NONE;
      }
      return answer.reply->atom;
    };
    for (std::size_t i = 0; i < kAtomNames.size(); ++i) {
      if (kAtomGroupOf[i] == group) {
        ids_[i] = take(cookies_[i], kAtomNames[i]);
      }
    }
    if (group == AtomGroup::Send) {
      managerSelection_ = take(managerCookie_, managerName(screen_));
    }
    if (failed_[g].empty()) {
      if (group == AtomGroup::Send) {
        // The answer about big requests came before the atoms', so asking for the longest
        // request now costs no wait; its answer comes with the next exchange, and the first
        // long text finds it there.
        xcb_prefetch_maximum_request_length(connection_);
      }
      known_[g].store(true, std::memory_order_release);
      return;
    }
  }
  if (known_[g].load(std::memory_order_relaxed)) {
    return;
  }
  // A server that went away is a lost connection like any other; a refusal is the server's.
  if (broken_[g]) {
    throw ConnectionLost(x11Place(display_));
  }
  throw std::runtime_error(failed_[g]);
}

bool Atoms::isText(xcb_atom_t atom) const {
  // The first carrier is the send's; the deeper ones are asked for only when it is not that.
  if (atom == (*this)[Atom::Text0]) {
    return true;
  }
  for (std::size_t depth = 1; depth < kTextPoolSize; ++depth) {
    if (text(depth) == atom) {
      return true;
    }
  }
  return false;
}

}  // namespace qv::winsys::x11
