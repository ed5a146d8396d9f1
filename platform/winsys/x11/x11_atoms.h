// The atoms the X11 backend speaks, declared once and interned together at connect time, the
// EWMH ones it reads and writes among them. Atoms are global to a server, so one interning
// serves every connection to it.
#pragma once

#include <xcb/xcb.h>

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace qv::winsys::x11 {

// Text carriers, one per nesting depth of a send; atoms are never freed, so the pool is fixed.
inline constexpr std::size_t kTextPoolSize = 8;

// Every atom the backend speaks, with its name on the server, listed once: the enum and the
// names are both made from this list.
#define QUORVANE_X11_ATOMS(X)                         \
  X(Utf8String, "UTF8_STRING")                        \
  X(WmState, "WM_STATE")                              \
  X(NetWmName, "_NET_WM_NAME")                        \
  X(NetWmPid, "_NET_WM_PID")                          \
  X(NetSupportingWmCheck, "_NET_SUPPORTING_WM_CHECK") \
  X(SetText, "_QUORVANE_SETTEXT")                     \
  X(SetTextDone, "_QUORVANE_SETTEXT_DONE")            \
  X(SetTextPart, "_QUORVANE_SETTEXT_PART")            \
  X(SetTextWithdraw, "_QUORVANE_SETTEXT_WITHDRAW")    \
  X(SetTextTaken, "_QUORVANE_SETTEXT_TAKEN")          \
  X(StampedText, "_QUORVANE_STAMPED_TEXT")            \
  X(InstanceClaim, "_QUORVANE_INSTANCE_CLAIM")        \
  X(InstanceBox, "_QUORVANE_INSTANCE_BOX")            \
  X(Text0, "_QUORVANE_TEXT_0")                        \
  X(Text1, "_QUORVANE_TEXT_1")                        \
  X(Text2, "_QUORVANE_TEXT_2")                        \
  X(Text3, "_QUORVANE_TEXT_3")                        \
  X(Text4, "_QUORVANE_TEXT_4")                        \
  X(Text5, "_QUORVANE_TEXT_5")                        \
  X(Text6, "_QUORVANE_TEXT_6")                        \
  X(Text7, "_QUORVANE_TEXT_7")

enum class Atom : std::size_t {
#define QUORVANE_X11_ATOM_ENUM(atom, name) atom,
  QUORVANE_X11_ATOMS(QUORVANE_X11_ATOM_ENUM)
#undef QUORVANE_X11_ATOM_ENUM
};

inline constexpr auto kAtomNames = std::to_array<std::string_view>({
#define QUORVANE_X11_ATOM_NAME(atom, name) name,
    QUORVANE_X11_ATOMS(QUORVANE_X11_ATOM_NAME)
#undef QUORVANE_X11_ATOM_NAME
});

// A text's carrier is found by its depth from Text0, so the pool must sit in the list unbroken.
static_assert(static_cast<std::size_t>(Atom::Text7) - static_cast<std::size_t>(Atom::Text0) + 1 ==
                  kTextPoolSize,
              "the text carriers Text0 to Text7 are one per nesting depth");

class Atoms {
 public:
  // Sends every intern request before reading the first reply. Throws std::runtime_error
  // naming the atom and the display when one fails.
  static Atoms intern(xcb_connection_t* connection, int screen, const std::string& display);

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
