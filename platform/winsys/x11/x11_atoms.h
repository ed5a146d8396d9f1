// The atoms the X11 backend speaks, declared once, the EWMH ones it reads and writes among them.
// Atoms are global to a server, so one interning serves every connection to it. They come in
// three groups: what a send by name needs, asked for when the desktop opens; the election's;
// and the deeper text carriers. Each of the last two is asked for the first time one of its
// atoms is needed. No group's answers are waited for until an atom of it is used, so the first
// exchange of a desktop carries them along with whatever it asks.
#pragma once

#include <xcb/xcb.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace qv::winsys::x11 {

// Text carriers, one per nesting depth of a send; atoms are never freed, so the pool is fixed.
inline constexpr std::size_t kTextPoolSize = 8;

// Which interning an atom comes with: Send's when the desktop opens, the others' when first
// needed. A later copy of a program holds an election and sends one short text, so the
// carriers beyond the first stay out of its first exchange (the server answers a long batch of
// requests in pieces, a wait for each).
enum class AtomGroup : uint8_t { Send, Election, Rest };
inline constexpr std::size_t kAtomGroups = 3;

// Every atom the backend speaks, with its name on the server and its group, listed once: the
// enum, the names and the groups are all made from this list.
#define QUORVANE_X11_ATOMS(X)                               \
  X(Utf8String, "UTF8_STRING", Send)                        \
  X(WmState, "WM_STATE", Send)                              \
  X(NetWmName, "_NET_WM_NAME", Send)                        \
  X(NetWmPid, "_NET_WM_PID", Send)                          \
  X(NetSupportingWmCheck, "_NET_SUPPORTING_WM_CHECK", Send) \
  X(SetText, "_QUORVANE_SETTEXT", Send)                     \
  X(SetTextDone, "_QUORVANE_SETTEXT_DONE", Send)            \
  X(SetTextPart, "_QUORVANE_SETTEXT_PART", Send)            \
  X(SetTextWithdraw, "_QUORVANE_SETTEXT_WITHDRAW", Send)    \
  X(SetTextTaken, "_QUORVANE_SETTEXT_TAKEN", Send)          \
  X(StampedText, "_QUORVANE_STAMPED_TEXT", Send)            \
  X(Text0, "_QUORVANE_TEXT_0", Send)                        \
  X(Text1, "_QUORVANE_TEXT_1", Rest)                        \
  X(Text2, "_QUORVANE_TEXT_2", Rest)                        \
  X(Text3, "_QUORVANE_TEXT_3", Rest)                        \
  X(Text4, "_QUORVANE_TEXT_4", Rest)                        \
  X(Text5, "_QUORVANE_TEXT_5", Rest)                        \
  X(Text6, "_QUORVANE_TEXT_6", Rest)                        \
  X(Text7, "_QUORVANE_TEXT_7", Rest)                        \
  X(InstanceClaim, "_QUORVANE_INSTANCE_CLAIM", Election)    \
  X(InstanceBox, "_QUORVANE_INSTANCE_BOX", Election)

enum class Atom : std::size_t {
#define QUORVANE_X11_ATOM_ENUM(atom, name, group) atom,
  QUORVANE_X11_ATOMS(QUORVANE_X11_ATOM_ENUM)
#undef QUORVANE_X11_ATOM_ENUM
};

inline constexpr auto kAtomNames = std::to_array<std::string_view>({
#define QUORVANE_X11_ATOM_NAME(atom, name, group) name,
    QUORVANE_X11_ATOMS(QUORVANE_X11_ATOM_NAME)
#undef QUORVANE_X11_ATOM_NAME
});

inline constexpr auto kAtomGroupOf = std::to_array<AtomGroup>({
#define QUORVANE_X11_ATOM_GROUP(atom, name, group) AtomGroup::group,
    QUORVANE_X11_ATOMS(QUORVANE_X11_ATOM_GROUP)
#undef QUORVANE_X11_ATOM_GROUP
});

// A text's carrier is found by its depth from Text0, so the pool must sit in the list unbroken.
static_assert(static_cast<std::size_t>(Atom::Text7) - static_cast<std::size_t>(Atom::Text0) + 1 ==
                  kTextPoolSize,
              "the text carriers Text0 to Text7 are one per nesting depth");

// The table of one desktop, shared by its threads: any of them may be the first to need a
// group, and reads its answers on the desktop's first connection.
class Atoms {
 public:
  Atoms() = default;
  Atoms(const Atoms&) = delete;
  Atoms& operator=(const Atoms&) = delete;

  // Binds the table to the desktop's first connection, which lives as long as the table, and
  // asks for the send's atoms without waiting for an answer.
  void start(xcb_connection_t* connection, int screen, std::string display);
  // Asks for a group's atoms, unless they have been asked for, without waiting: a caller about
  // to wait for an answer of its own lets them come with it.
  void prefetch(AtomGroup group) const;

  // An atom's id; the first use of its group reads the group's answers (a round trip at most).
  // Throws ConnectionLost when the connection broke on the way, and std::runtime_error naming
  // the atom and the display when the server refused one.
  xcb_atom_t operator[](Atom atom) const {
    const auto group = static_cast<std::size_t>(kAtomGroupOf[static_cast<std::size_t>(atom)]);
    if (!known_[group].load(std::memory_order_acquire)) {
      settle(static_cast<AtomGroup>(group));
    }
    return ids_[static_cast<std::size_t>(atom)];
  }
  xcb_atom_t text(std::size_t depth) const {
    return (*this)[static_cast<Atom>(static_cast<std::size_t>(Atom::Text0) + depth)];
  }
  // Whether the atom is one of the text carriers; a request naming another is refused.
  bool isText(xcb_atom_t atom) const;
  // WM_S<screen>, which an ICCCM window manager owns while it manages the screen (of the send's
  // group: the walk asks who owns it).
  xcb_atom_t managerSelection() const {
    if (!known_[0].load(std::memory_order_acquire)) {
      settle(AtomGroup::Send);
    }
    return managerSelection_;
  }

 private:
  void askLocked(AtomGroup group) const;
  void settle(AtomGroup group) const;

  xcb_connection_t* connection_ = nullptr;
  int screen_ = 0;
  std::string display_;
  mutable std::mutex lock_;
  mutable std::array<std::atomic<bool>, kAtomGroups> known_{};
  mutable std::array<bool, kAtomGroups> asked_{};
  // Why a group has no ids, once its answers said so; every later use says it again.
  mutable std::array<std::string, kAtomGroups> failed_{};
  mutable std::array<bool, kAtomGroups> broken_{};
  mutable std::array<xcb_intern_atom_cookie_t, kAtomNames.size()> cookies_{};
  mutable xcb_intern_atom_cookie_t managerCookie_{};
  mutable std::array<xcb_atom_t, kAtomNames.size()> ids_{};
  mutable xcb_atom_t managerSelection_ = XCB_ATOM_NONE;
};

}  // namespace qv::winsys::x11
