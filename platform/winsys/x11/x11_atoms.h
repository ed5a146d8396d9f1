// The atoms the X11 backend speaks, declared once and interned together at connect time, the
// EWMH ones it reads and writes among them. Atoms are global to a server, so one interning
// serves every connection to it.
#pragma once

#include <xcb/xcb.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace qv::winsys::x11 {

// Text carriers, one per nesting depth of a send; atoms are never freed, so the pool is fixed.
inline constexpr std::size_t kTextPoolSize = 8;

enum class Atom : std::size_t {
  Utf8String,
  WmState,
  NetWmName,
  NetWmPid,
  NetSupportingWmCheck,
  SetText,
  SetTextDone,
  SetTextPart,
  SetTextWithdraw,
  SetTextTaken,
  StampedText,
  InstanceClaim,
  InstanceBox,
  Text0,
  Count = Text0 + kTextPoolSize,
};

inline constexpr std::array<std::string_view, static_cast<std::size_t>(Atom::Count)> kAtomNames = {
    "UTF8_STRING",
    "WM_STATE",
    "_NET_WM_NAME",
    "_NET_WM_PID",
    "_NET_SUPPORTING_WM_CHECK",
    "_QUORVANE_SETTEXT",
    "_QUORVANE_SETTEXT_DONE",
    "_QUORVANE_SETTEXT_PART",
    "_QUORVANE_SETTEXT_WITHDRAW",
    "_QUORVANE_SETTEXT_TAKEN",
    "_QUORVANE_STAMPED_TEXT",
    "_QUORVANE_INSTANCE_CLAIM",
    "_QUORVANE_INSTANCE_BOX",
    "_QUORVANE_TEXT_0",
    "_QUORVANE_TEXT_1",
    "_QUORVANE_TEXT_2",
    "_QUORVANE_TEXT_3",
    "_QUORVANE_TEXT_4",
    "_QUORVANE_TEXT_5",
    "_QUORVANE_TEXT_6",
    "_QUORVANE_TEXT_7",
};

class Atoms {
 public:
  // Sends every intern request before reading the first reply; empty when one fails.
  static std::optional<Atoms> intern(xcb_connection_t* connection, int screen);

  xcb_atom_t operator[](Atom atom) const { return ids_[static_cast<std::size_t>(atom)]; }
  xcb_atom_t text(std::size_t depth) const {
    return ids_[static_cast<std::size_t>(Atom::Text0) + depth];
  }
  // Whether the atom is one of the text carriers; a request naming another is refused.
  bool isText(xcb_atom_t atom) const;
  // WM_S<screen>, which an ICCCM window manager owns while it manages the screen.
  xcb_atom_t managerSelection() const { return managerSelection_; }

 private:
  std::array<xcb_atom_t, kAtomNames.size()> ids_{};
  xcb_atom_t managerSelection_ = XCB_ATOM_NONE;
};

}  // namespace qv::winsys::x11
