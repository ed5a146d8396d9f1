// The previous-instance flag: a claim on a program's one copy, made on the desktop's first
// link, which holds it for the desktop's life (a process that ends lets go of it with its
// connection). It knows nothing of the published tree or the set-text protocol.
//
// A server grab alone does not make "look, then take" atomic: XWayland does not honour grabs,
// so two copies started together would both find the name free. Appending to a property is
// atomic on every server, though: each claimant appends a claim window of its own to the
// root's list _QUORVANE_APP_<name>, reads the list back, and the first claim in it that is
// still alive (its window exists and is marked with the whole id) wins. The winner cuts the
// list back to its own claim and a loser to the holder's, so the list stays short; a claimant
// that dies loses its window with it.
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/winsys/x11/x11_desktop.h"
#include "platform/winsys/x11/x11_link.h"
#include "platform/winsys/x11/x11_properties.h"

namespace qv::winsys {
namespace {

using x11::reply;

// How often a claimant starts over when the list changed under it (another client replaced
// it, or gave it another type) before it gives up.
constexpr int kClaimAttempts = 8;
// How many 32-bit values one read of a list asks for; a longer list takes more reads.
constexpr uint32_t kListChunk = 1u << 16;
// How many claims are asked about in one go while looking for the first live one.
constexpr std::size_t kMarkBatch = 256;

struct ClaimList {
  bool present = false;
  // A list of our type: claim windows, format 32. Anything else under the name is junk.
  bool ours = false;
  xcb_atom_t type = XCB_ATOM_NONE;
  uint32_t bytes = 0;
  std::vector<xcb_window_t> claims;
};

class Election {
 public:
  // The list's atom is interned once per name and desktop; the first time, the atoms of the
  // election's own group come with it.
  Election(X11Desktop::Shared& x11, std::string_view name, std::string_view id)
      : x11_(x11), c_(x11.first->connection), id_(id) {
    const std::string atomName = "_QUORVANE_APP_" + std::string(name);
    if (atomName.size() > 0xFFFF) {
      throw std::length_error("X11: a program name of " + std::to_string(name.size()) +
                              " bytes is too long to claim");
    }
    listName_ = atomName;
    root_ = x11.first->root;
    if (auto known = x11.claimLists.find(atomName); known != x11.claimLists.end()) {
      list_ = known->second;
      return;
    }
    x11.atoms.prefetch(x11::AtomGroup::Election);
    auto interned =
        reply(xcb_intern_atom_reply, c_,
              xcb_intern_atom(c_, 0, static_cast<uint16_t>(atomName.size()), atomName.data()));
    if (!interned) {
      throw ConnectionLost(x11Place(x11_.displayName()));
    }
    list_ = interned->atom;
    x11.claimLists.emplace(atomName, list_);
  }

  // The first part of the list, asked for; read() takes it and whatever follows.
  xcb_get_property_cookie_t askList(uint32_t offset = 0) {
    return xcb_get_property(c_, 0, root_, list_, XCB_GET_PROPERTY_TYPE_ANY, offset, kListChunk);
  }

  // The whole list as it stands, read in chunks that follow bytes_after.
  ClaimList read() { return read(askList()); }
  ClaimList read(xcb_get_property_cookie_t first) {
    ClaimList list;
    uint32_t offset = 0;
    for (xcb_get_property_cookie_t asked = first;; asked = askList(offset)) {
      auto part = reply(xcb_get_property_reply, c_, asked);
      if (!part) {
        throw ConnectionLost(x11Place(x11_.displayName()));
      }
      if (part->type == XCB_ATOM_NONE) {
        return list;
      }
      list.present = true;
      list.type = part->type;
      list.ours = part->type == XCB_ATOM_WINDOW && part->format == 32;
      const auto length = static_cast<uint32_t>(xcb_get_property_value_length(part.get()));
      if (!list.ours) {
        list.bytes = length + part->bytes_after;
        return list;
      }
      const auto* windows = static_cast<const xcb_window_t*>(xcb_get_property_value(part.get()));
      list.claims.insert(list.claims.end(), windows, windows + length / 4);
      if (part->bytes_after == 0 || length == 0) {
        return list;
      }
      offset += length / 4;
    }
  }

  // Deletes a list of another type, as long as it is still the one that was read: a get with
  // delete drops the property only when its type matches and nothing is left unread.
  void dropJunk(const ClaimList& junk) {
    auto dropped = reply(xcb_get_property_reply, c_,
                         xcb_get_property(c_, 1, root_, list_, junk.type, 0, (junk.bytes + 3) / 4));
    if (!dropped) {
      throw ConnectionLost(x11Place(x11_.displayName()));
    }
  }

  struct Live {
    std::size_t index = 0;
    // The box the claim names, where it was asked for.
    Hwnd box = 0;
  };

  // What a claim window says of itself: its mark, and the box it names where asked for.
  struct Asked {
    xcb_get_property_cookie_t mark{};
    std::optional<xcb_get_property_cookie_t> box;
  };

  Asked askClaim(xcb_window_t claim, bool box) {
    const auto longs = static_cast<uint32_t>(id_.size() / 4 + 1);
    Asked asked{xcb_get_property(c_, 0, claim, x11_.atoms[x11::Atom::InstanceClaim],
                                 x11_.atoms[x11::Atom::Utf8String], 0, longs),
                std::nullopt};
    if (box) {
      asked.box =
          xcb_get_property(c_, 0, claim, x11_.atoms[x11::Atom::InstanceBox], XCB_ATOM_WINDOW, 0, 1);
    }
    return asked;
  }

  // The box a live claim of the id names (0 for none or where it was not asked for), or
  // nothing when the claim is not live. Reads every reply that was asked for.
  std::optional<Hwnd> takeClaim(const Asked& asked) {
    // A window that is gone answers an error, and one that is no claim of ours answers an
    // empty or other mark: neither holds anything.
    auto marked = reply(xcb_get_property_reply, c_, asked.mark);
    auto named = asked.box ? reply(xcb_get_property_reply, c_, *asked.box)
                           : x11::Reply<xcb_get_property_reply_t>();
    if (!marked || marked->format != 8 || marked->bytes_after != 0 ||
        std::string_view(static_cast<const char*>(xcb_get_property_value(marked.get())),
                         static_cast<std::size_t>(xcb_get_property_value_length(marked.get()))) !=
            id_) {
      return std::nullopt;
    }
    if (named && named->format == 32 && xcb_get_property_value_length(named.get()) == 4) {
      const auto box =
          static_cast<Hwnd>(*static_cast<const xcb_window_t*>(xcb_get_property_value(named.get())));
      return box > 0 ? box : 0;
    }
    return Hwnd{0};
  }

  // What claims said of themselves when asked ahead: live (with the box, where asked for) or
  // not, by claim window.
  using Known = std::unordered_map<xcb_window_t, std::optional<Hwnd>>;

  // Asks about the first claims of a list, their boxes too, ahead of reading another; taken by
  // takeAhead.
  std::vector<std::pair<xcb_window_t, Asked>> askAhead(const std::vector<xcb_window_t>& claims) {
    std::vector<std::pair<xcb_window_t, Asked>> asked;
    for (std::size_t i = 0; i < claims.size() && asked.size() < kMarkBatch; ++i) {
      asked.emplace_back(claims[i], askClaim(claims[i], true));
    }
    return asked;
  }
  Known takeAhead(const std::vector<std::pair<xcb_window_t, Asked>>& asked) {
    Known known;
    for (const auto& [claim, question] : asked) {
      known.emplace(claim, takeClaim(question));
    }
    return known;
  }

  // The first live claim of the id among claims[0, end); with `boxes`, each claim's box is
  // asked for beside its mark, so the holder's comes in the same round trip. A claim `known`
  // holds an answer for is not asked again.
  std::optional<Live> firstLive(const std::vector<xcb_window_t>& claims, std::size_t end,
                                bool boxes = false, const Known* known = nullptr) {
    for (std::size_t from = 0; from < end; from += kMarkBatch) {
      const std::size_t to = std::min(end, from + kMarkBatch);
      std::vector<std::optional<Asked>> asked;
      for (std::size_t i = from; i < to; ++i) {
        const bool answered = known != nullptr && known->count(claims[i]) != 0;
        asked.push_back(answered ? std::nullopt : std::optional(askClaim(claims[i], boxes)));
      }
      std::optional<Live> found;
      for (std::size_t i = from; i < to; ++i) {
        const std::optional<Hwnd> live =
            asked[i - from] ? takeClaim(*asked[i - from]) : known->at(claims[i]);
        if (!found && live) {
          found = Live{i, *live};
        }
      }
      if (found) {
        return found;
      }
    }
    return std::nullopt;
  }

  // A marked claim window whose id the list does not hold already: a dead program's claim
  // under the same id would otherwise pass for this one.
  xcb_window_t makeClaim(const ClaimList& list) {
    xcb_window_t claim = xcb_generate_id(c_);
    while (std::find(list.claims.begin(), list.claims.end(), claim) != list.claims.end()) {
      claim = xcb_generate_id(c_);
    }
    xcb_create_window(c_, 0, claim, x11_.claimWindow, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    // Marked before it is listed, so whoever reads the list finds it marked.
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, claim, x11_.atoms[x11::Atom::InstanceClaim],
                        x11_.atoms[x11::Atom::Utf8String], 8, static_cast<uint32_t>(id_.size()),
                        id_.data());
    return claim;
  }

  // Appends the claim and reads the list back in the same round trip, with what the claims
  // that were there before say of themselves: the list read back starts with them, wherever
  // the server honours the grab, so the look for the first live one asks nothing more.
  // Nothing when the list turned into another type since it was read, so the append was
  // refused.
  struct Appended {
    ClaimList after;
    Known known;
  };
  std::optional<Appended> appendAndRead(xcb_window_t claim, const ClaimList& before) {
    const xcb_void_cookie_t appended = xcb_change_property_checked(
        c_, XCB_PROP_MODE_APPEND, root_, list_, XCB_ATOM_WINDOW, 32, 1, &claim);
    const xcb_get_property_cookie_t after = askList();
    const auto ahead = askAhead(before.claims);
    if (x11::check(c_, appended)) {
      xcb_discard_reply(c_, after.sequence);
      takeAhead(ahead);
      return std::nullopt;
    }
    Appended result{read(after), {}};
    result.known = takeAhead(ahead);
    return result;
  }

  void replace(xcb_window_t claim) {
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, root_, list_, XCB_ATOM_WINDOW, 32, 1, &claim);
  }

  const std::string& listName() const { return listName_; }

  // Asks for the list and for what `guess` says of itself, for instanceHolder to read.
  void askLookup(const std::pair<std::string, std::string>& key, xcb_window_t guess) {
    x11::HolderLookup lookup{key, guess, askList(), {}, {}, std::nullopt};
    if (guess != XCB_WINDOW_NONE) {
      const Asked asked = askClaim(guess, true);
      lookup.mark = asked.mark;
      lookup.box = *asked.box;
    }
    x11_.lookup = std::move(lookup);
  }

 private:
  X11Desktop::Shared& x11_;
  xcb_connection_t* c_;
  std::string_view id_;
  xcb_atom_t list_ = XCB_ATOM_NONE;
  std::string listName_;
  xcb_window_t root_ = XCB_WINDOW_NONE;
};

// A lookup asked ahead that nobody reads: its replies are let go.
void dropLookup(X11Desktop::Shared& x11) {
  if (!x11.lookup || x11.lookup->answer) {
    x11.lookup.reset();
    return;
  }
  xcb_connection_t* c = x11.first->connection;
  xcb_discard_reply(c, x11.lookup->list.sequence);
  if (x11.lookup->guess != XCB_WINDOW_NONE) {
    xcb_discard_reply(c, x11.lookup->mark.sequence);
    xcb_discard_reply(c, x11.lookup->box.sequence);
  }
  x11.lookup.reset();
}

// Servers that honour a grab see no interleaving at all; the list decides on the others.
class Grab {
 public:
  explicit Grab(xcb_connection_t* c) : c_(c) { xcb_grab_server(c_); }
  ~Grab() { xcb_ungrab_server(c_); }
  Grab(const Grab&) = delete;
  Grab& operator=(const Grab&) = delete;

 private:
  xcb_connection_t* c_;
};

}  // namespace

bool X11Desktop::claimInstance(std::string_view name, std::string_view id, ClaimMode mode) {
  std::lock_guard guard(x11_->claimLock);
  dropLookup(*x11_);
  // Any thread may claim; xcb lets it use the first thread's connection alongside that thread.
  x11::Link& first = *x11_->first;
  xcb_connection_t* c = first.connection;
  if (x11_->claimWindow == 0) {
    // The claims' owner, a window of no thread's: it lives as long as the first link does.
    x11_->claimWindow = xcb_generate_id(c);
    xcb_create_window(c, 0, x11_->claimWindow, first.root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    x11::putClass(c, x11_->claimWindow, x11_->program, "QuorvaneInstanceClaims");
  }
  Election election(*x11_, name, id);
  const auto key = std::pair{std::string(name), std::string(id)};
  const auto roundTrip = [&] {
    // The claim is in place (or gone) before the caller acts on the answer.
    if (!reply(xcb_get_input_focus_reply, c, xcb_get_input_focus(c))) {
      throw ConnectionLost(x11Place(x11_->displayName()));
    }
  };

  if (mode == ClaimMode::TakeOver) {
    {
      Grab grab(c);
      const ClaimList list = election.read();
      const xcb_window_t claim = election.makeClaim(list);
      election.replace(claim);
      if (auto held = x11_->heldClaims.find(key); held != x11_->heldClaims.end()) {
        xcb_destroy_window(c, held->second);
      }
      x11_->heldClaims[key] = claim;
    }
    roundTrip();
    return false;
  }

  for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
    bool previous = false;
    bool decided = false;
    InstanceHolder lostTo;
    {
      Grab grab(c);
      const ClaimList before = election.read();
      if (before.present && !before.ours) {
        // Junk under the name (another client's write) would refuse every append.
        election.dropJunk(before);
        continue;
      }
      const xcb_window_t claim = election.makeClaim(before);
      const auto appended = election.appendAndRead(claim, before);
      if (!appended) {
        xcb_destroy_window(c, claim);
        continue;
      }
      const ClaimList& after = appended->after;
      const Election::Known& known = appended->known;
      // A claimant counts from its own latest entry.
      const auto ours = std::find(after.claims.rbegin(), after.claims.rend(), claim);
      if (ours != after.claims.rend()) {
        const auto position = static_cast<std::size_t>(after.claims.rend() - ours - 1);
        if (const auto holder = election.firstLive(after.claims, position, true, &known)) {
          // Lost: the list keeps only the holder, so dead and losing claims do not pile up.
          xcb_destroy_window(c, claim);
          election.replace(after.claims[holder->index]);
          lostTo = {true, static_cast<Hwnd>(after.claims[holder->index]), holder->box};
          previous = true;
        } else {
          election.replace(claim);
          x11_->heldClaims[key] = claim;
        }
        decided = true;
      } else if (const auto holder =
                     election.firstLive(after.claims, after.claims.size(), true, &known)) {
        // Whoever cut the list back held it, and still does.
        xcb_destroy_window(c, claim);
        lostTo = {true, static_cast<Hwnd>(after.claims[holder->index]), holder->box};
        previous = true;
        decided = true;
      } else {
        xcb_destroy_window(c, claim);
      }
    }
    if (decided) {
      if (previous) {
        // A copy that lost only tidied the list: nothing waits for that to be in place, and
        // whatever it asks next is handled after it. What it asks next is who holds the id
        // and which box that names, which the claim has just read under the grab; a holder
        // that names no box yet is asked about again, behind the ungrab.
        const auto holder = static_cast<xcb_window_t>(lostTo.claim);
        x11_->lastHolders[key] = holder;
        if (lostTo.box > 0) {
          x11_->lookup = x11::HolderLookup{key, holder, {}, {}, {}, lostTo};
        } else {
          election.askLookup(key, holder);
        }
        if (xcb_flush(c) <= 0) {
          throw ConnectionLost(x11Place(x11_->displayName()));
        }
      } else {
        roundTrip();
      }
      return previous;
    }
  }
  roundTrip();
  throw std::runtime_error("X11: another client keeps changing the root property " +
                           election.listName() + " of the display " + x11_->displayName() +
                           ", so no copy can claim it; stop that client");
}

void X11Desktop::setInstanceBox(std::string_view name, std::string_view id, Hwnd box) {
  std::lock_guard guard(x11_->claimLock);
  // A lookup asked before would answer the box as it was.
  dropLookup(*x11_);
  auto held = x11_->heldClaims.find(std::pair{std::string(name), std::string(id)});
  if (held == x11_->heldClaims.end()) {
    return;
  }
  xcb_connection_t* c = x11_->first->connection;
  const auto window = static_cast<xcb_window_t>(box);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, held->second, x11_->atoms[x11::Atom::InstanceBox],
                      XCB_ATOM_WINDOW, 32, 1, &window);
  if (!reply(xcb_get_input_focus_reply, c, xcb_get_input_focus(c))) {
    throw ConnectionLost(x11Place(x11_->displayName()));
  }
}

InstanceHolder X11Desktop::instanceHolder(std::string_view name, std::string_view id) {
  std::lock_guard guard(x11_->claimLock);
  Election election(*x11_, name, id);
  const auto key = std::pair{std::string(name), std::string(id)};
  // The list is read anew every time (or was read or asked for just now, by the claim this
  // one follows). The claim that held it when last looked at usually still does, at its head: its
  // mark and box are asked for beside the list, in the same round trip, and count only when
  // the list still starts with it.
  if (!x11_->lookup || x11_->lookup->key != key) {
    dropLookup(*x11_);
    const auto last = x11_->lastHolders.find(key);
    election.askLookup(
        key, last != x11_->lastHolders.end() ? last->second : xcb_window_t{XCB_WINDOW_NONE});
  }
  const x11::HolderLookup asked = *std::exchange(x11_->lookup, std::nullopt);
  if (asked.answer) {
    return *asked.answer;
  }
  const ClaimList list = election.read(asked.list);
  std::optional<Election::Live> holder;
  if (asked.guess != XCB_WINDOW_NONE) {
    const std::optional<Hwnd> box = election.takeClaim({asked.mark, asked.box});
    if (box && !list.claims.empty() && list.claims.front() == asked.guess) {
      holder = Election::Live{0, *box};
    }
  }
  if (!holder) {
    holder = election.firstLive(list.claims, list.claims.size(), true);
  }
  if (!holder) {
    x11_->lastHolders.erase(key);
    return {};
  }
  const xcb_window_t claim = list.claims[holder->index];
  x11_->lastHolders[key] = claim;
  return {true, static_cast<Hwnd>(claim), holder->box};
}

}  // namespace qv::winsys
