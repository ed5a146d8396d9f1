// What a walk reads of the tree: enumWindows, enumChildWindows, getParent, getWindow, class
// and caption, with the facts cache that lives as long as a walk and the stream of queries
// that reads the subtrees of the top-levels ahead of the walk, a bounded number in flight
// across levels and top-levels, and asks for no caption the walk rules do not look at.
// Windows are made and changed elsewhere.
#include <sys/ioctl.h>
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>
#include <xcb/xcb_icccm.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>
#include <utility>

#include "platform/winsys/tree_shape.h"
#include "platform/winsys/x11/x11_desktop.h"
#include "platform/winsys/x11/x11_link.h"
#include "platform/winsys/x11/x11_properties.h"

namespace qv::winsys {
namespace {

using x11::askWmState;
using x11::ClassHalf;
using x11::Facts;
using x11::Link;
using x11::Reply;
using x11::reply;
using x11::takeHasProperty;
using x11::takeNetName;
using x11::takeTransientFor;
using x11::takeWmClass;
using x11::takeWmName;

// Whether the walk's bound has cut it short; asked once per top-level and per round of reads,
// never per window.
bool pastDeadline(Link& link) {
  if (!link.walkCut && link.walkDeadline &&
      std::chrono::steady_clock::now() >= *link.walkDeadline) {
    link.walkCut = true;
  }
  return link.walkCut;
}

// The top-level a walk hands to its callback, and its facts: the callback asks about it first
// (its owner, its children), and is spared looking it up again. It holds only while the facts
// it points at have not been forgotten since (a callback may change a window of this program,
// which makes the walk forget them): each forgetting counts on the thread.
struct HandedOut {
  const Link* link = nullptr;
  xcb_window_t window = 0;
  Facts* facts = nullptr;
  std::uint64_t forgotten = 0;
};
thread_local HandedOut tHandedOut;
thread_local std::uint64_t tForgotten = 0;

Facts& factsAt(Link& link, xcb_window_t window) {
  if (tHandedOut.window == window && tHandedOut.link == &link &&
      tHandedOut.forgotten == tForgotten) {
    return *tHandedOut.facts;
  }
  return link.facts[window];
}

void takeTree(Link& link, xcb_query_tree_cookie_t cookie, Facts& facts) {
  Reply<xcb_query_tree_reply_t> tree = reply(xcb_query_tree_reply, link.connection, cookie);
  facts.treeKnown = true;
  if (!tree) {
    // Maybe the window vanished between its parent's listing and this query; treat it as a
    // window that never was.
    facts.gone = true;
    facts.parent = 0;
    facts.children.clear();
    return;
  }
  facts.gone = false;
  facts.parent = tree->parent;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  facts.children.assign(children, children + xcb_query_tree_children_length(tree.get()));
}

// What a caller reads of a window: its children, its class, or its caption.
enum class Need { Children, Class, Caption };

bool ofKind(const std::string& className, std::string_view kind) {
  for (std::string_view prefix : {shape::kClassPrefix.utf8(), shape::kOlderClassPrefix.utf8()}) {
    if (className.size() == prefix.size() + kind.size() && className.starts_with(prefix) &&
        className.ends_with(kind)) {
      return true;
    }
  }
  return false;
}

// Whether `parent`, as far as the walk has read, lists `window` topmost among its children.
bool isTopmostChild(const Link& link, xcb_window_t window, xcb_window_t parent) {
  const Facts* found = link.facts.find(parent);
  return found != nullptr && found->treeKnown && !found->children.empty() &&
         found->children.back() == window;
}

const Facts* knownClass(const Link& link, xcb_window_t window) {
  const Facts* found = link.facts.find(window);
  return found != nullptr && found->classKnown ? found : nullptr;
}

// The walk rules look at a caption only on the frames under a control-host window: the host's
// topmost child when it is a frame, and that frame's topmost child when the first is captioned
// QuorvaneStaticFrame and the second is a frame too. A read-ahead asks for those captions and
// no others; any other caption is read when someone asks for it.
bool walkReadsCaption(const Link& link, xcb_window_t window) {
  const Facts* facts = knownClass(link, window);
  if (facts == nullptr || facts->gone || !ofKind(facts->className, shape::kFrameKind.utf8())) {
    return false;
  }
  const xcb_window_t parent = facts->parent;
  const Facts* above = knownClass(link, parent);
  if (above == nullptr || !isTopmostChild(link, window, parent)) {
    return false;
  }
  if (ofKind(above->className, shape::kHostKind.utf8())) {
    return true;
  }
  const Facts* host = knownClass(link, above->parent);
  return ofKind(above->className, shape::kFrameKind.utf8()) && above->captionKnown &&
         above->caption == shape::kStaticFrameCaption.utf8() && host != nullptr &&
         ofKind(host->className, shape::kHostKind.utf8()) &&
         isTopmostChild(link, parent, above->parent);
}

// A caption as the walk reads it: _NET_WM_NAME, else WM_NAME.
void takeCaption(Link& link, const x11::Atoms& atoms, Facts& facts,
                 xcb_get_property_cookie_t netName, xcb_get_property_cookie_t wmName) {
  std::optional<std::string> caption = takeNetName(link, netName);
  std::string fallback = takeWmName(link, atoms, wmName);
  facts.caption = caption ? std::move(*caption) : std::move(fallback);
  facts.captionKnown = true;
}

// One thing of one window, in one round trip: both captions are asked for at once, so that a
// window without _NET_WM_NAME costs no second one.
void readWindow(Link& link, const x11::Atoms& atoms, xcb_window_t window, Need need) {
  Facts& facts = link.facts[window];
  switch (need) {
    case Need::Children:
      takeTree(link, xcb_query_tree(link.connection, window), facts);
      return;
    case Need::Class:
      facts.className =
          takeWmClass(link, xcb_icccm_get_wm_class(link.connection, window), ClassHalf::Class);
      facts.classKnown = true;
      return;
    case Need::Caption: {
      xcb_get_property_cookie_t netName = xcb_ewmh_get_wm_name(link.ewmh(), window);
      xcb_get_property_cookie_t wmName = xcb_icccm_get_wm_name(link.connection, window);
      takeCaption(link, atoms, facts, netName, wmName);
      return;
    }
  }
}

using Ask = x11::WalkStream::Ask;
using What = x11::WalkStream::What;

// Every root's subtree the stream has taken: the root's own count reached zero, or the window
// sits in the subtree of a root whose count did.
bool subtreeRead(const Facts& facts) {
  return facts.subtreeKnown || (facts.streamRoot != nullptr && facts.streamRoot->subtreeKnown);
}

void settle(Facts& root) {
  if (--root.pending == 0) {
    root.subtreeKnown = true;
  }
}

void askCaption(Link& link, xcb_window_t window, Facts& facts, Facts& root) {
  facts.captionAsked = true;
  ++root.pending;
  link.stream.captions.push_back({window, &facts, What::NetName, false, false, {}, {}});
}

// A caption the walk rules will compare, asked for as soon as the window's class and the
// captions above it are known.
void askCaptionIfRead(Link& link, xcb_window_t window, Facts& facts) {
  if (!facts.captionKnown && !facts.captionAsked && facts.classKnown &&
      ofKind(facts.className, shape::kFrameKind.utf8()) && walkReadsCaption(link, window)) {
    askCaption(link, window, facts, facts.streamRoot != nullptr ? *facts.streamRoot : facts);
  }
}

// A window whose tree and class are in: its caption when the walk rules read it, its children
// into the stream.
void described(Link& link, const Ask& ask) {
  Facts& facts = *ask.facts;
  Facts& root = *facts.streamRoot;
  askCaptionIfRead(link, ask.window, facts);
  for (xcb_window_t child : facts.children) {
    Facts& below = link.facts[child];
    if (below.streamed) {
      continue;
    }
    below.streamed = true;
    below.streamRoot = &root;
    ++root.pending;
    link.stream.windows.push_back(
        {child, &below, What::Window, !below.treeKnown, !below.classKnown, {}, {}});
  }
  settle(root);
}

void captioned(Link& link, const x11::Atoms& atoms, Ask& ask) {
  Facts& facts = *ask.facts;
  Facts& root = facts.streamRoot != nullptr ? *facts.streamRoot : facts;
  if (ask.what == What::NetName) {
    std::optional<std::string> name = takeNetName(link, ask.propertyCookie);
    if (!name) {
      ++root.pending;
      link.stream.captions.push_back({ask.window, &facts, What::WmName, false, false, {}, {}});
      settle(root);
      return;
    }
    facts.caption = std::move(*name);
  } else {
    facts.caption = takeWmName(link, atoms, ask.propertyCookie);
  }
  facts.captionKnown = true;
  // The topmost child's caption may be read because of this one; its class may have come first.
  if (!facts.children.empty()) {
    const xcb_window_t top = facts.children.back();
    Facts* found = link.facts.find(top);
    if (found != nullptr && found->streamed) {
      askCaptionIfRead(link, top, *found);
    }
  }
  settle(root);
}

// Takes a window into the stream as a root of its own: its subtree is read with the rest.
void admit(Link& link, xcb_window_t window, Facts& facts) {
  if (facts.streamed) {
    return;
  }
  facts.streamed = true;
  facts.streamRoot = &facts;
  facts.pending = 1;
  // A root's class is no part of what the walk reads below it.
  link.stream.windows.push_back({window, &facts, What::Window, !facts.treeKnown, false, {}, {}});
}

void admit(Link& link, xcb_window_t window) {
  admit(link, window, link.facts[window]);
}

// The next top-level whose subtree a find walk will read: one the walk has not taken, and no
// owned one, which a walk does not look into.
bool admitNextTopLevel(Link& link) {
  x11::WalkStream& stream = link.stream;
  for (; stream.nextRoot < link.topLevels.size(); ++stream.nextRoot) {
    const xcb_window_t window = link.topLevels[stream.nextRoot];
    Facts& facts = link.facts[window];
    if (!facts.ownerKnown) {
      // Its owner is still on its way; the walk reads it before it takes that top-level.
      return false;
    }
    if (!facts.streamed && facts.owner == 0) {
      if (facts.treeKnown && facts.children.empty()) {
        // Nothing below it to read (most top-levels of a desktop); no caption of a top-level is
        // one the walk rules compare.
        facts.streamed = true;
        facts.streamRoot = &facts;
        facts.subtreeKnown = true;
        continue;
      }
      admit(link, window, facts);
      ++stream.nextRoot;
      return true;
    }
  }
  return false;
}

// Sends what is to be asked until the stream has its budget in flight: captions first, so
// that they come before the windows below them, then windows in the order they were found,
// then the next top-levels. A window whose tree and class are known asks nothing.
void fill(Link& link) {
  x11::WalkStream& stream = link.stream;
  constexpr std::size_t kFlushEvery = 64;
  constexpr std::size_t kLowWater = 32;
  while (stream.inFlight.size() < stream.budget) {
    Ask ask;
    if (!stream.captions.empty()) {
      ask = stream.captions.front();
      stream.captions.pop_front();
      ask.propertyCookie = ask.what == What::WmName
                               ? xcb_icccm_get_wm_name(link.connection, ask.window)
                               : xcb_ewmh_get_wm_name(link.ewmh(), ask.window);
    } else if (!stream.windows.empty()) {
      ask = stream.windows.front();
      stream.windows.pop_front();
      if (!ask.tree && !ask.className) {
        described(link, ask);
        continue;
      }
      if (ask.tree) {
        ask.treeCookie = xcb_query_tree(link.connection, ask.window);
      }
      if (ask.className) {
        ask.propertyCookie = xcb_icccm_get_wm_class(link.connection, ask.window);
      }
    } else if (admitNextTopLevel(link)) {
      continue;
    } else {
      break;
    }
    stream.inFlight.push_back(ask);
    if (++stream.unflushed == kFlushEvery) {
      xcb_flush(link.connection);
      stream.unflushed = 0;
    }
  }
  // The server must not run dry while queries wait here unsent: once it has little left to
  // answer (half of what is in flight, a few at most), it has them. Left to the read of a
  // reply, they would go only once it had answered everything before them, and it would wait a
  // round trip for them.
  if (stream.unflushed > 0 &&
      stream.inFlight.size() - stream.unflushed <= std::min(stream.budget / 2, kLowWater)) {
    xcb_flush(link.connection);
    stream.unflushed = 0;
  }
}

void take(Link& link, const x11::Atoms& atoms, Ask& ask) {
  if (ask.what != What::Window) {
    captioned(link, atoms, ask);
    return;
  }
  Facts& facts = *ask.facts;
  if (ask.tree) {
    takeTree(link, ask.treeCookie, facts);
  }
  if (ask.className) {
    facts.className = takeWmClass(link, ask.propertyCookie, ClassHalf::Class);
    facts.classKnown = true;
  }
  described(link, ask);
}

// Reads the stream until `window`'s subtree is known, keeping its budget in flight all the
// while: the server works on the next windows' queries while the client reads the replies to
// the earlier ones, across levels and top-levels, so neither waits for the other to finish a
// level. What is still in flight when the window's subtree is in stays in flight for the next
// one. A walk past its bound reads nothing more: what is left unread stays unknown, and the
// walk delivers no window that it would take to know.
void readSubtree(Link& link, const x11::Atoms& atoms, xcb_window_t window) {
  x11::WalkStream& stream = link.stream;
  if (stream.budget == 0) {
    stream.budget = x11::kFirstBatch;
  }
  admit(link, window);
  const Facts& facts = link.facts[window];
  // The clock is read once per this many replies, never per window.
  constexpr std::size_t kRepliesPerClockRead = 256;
  std::size_t sinceClock = 0;
  std::size_t taken = 0;
  while (!subtreeRead(facts)) {
    if (sinceClock == 0 && pastDeadline(link)) {
      return;
    }
    sinceClock = (sinceClock + 1) % kRepliesPerClockRead;
    fill(link);
    if (stream.inFlight.empty()) {
      // Every root counts what it has still to read, so a drained stream has read them all;
      // this only guards the loop.
      return;
    }
    Ask ask = stream.inFlight.front();
    stream.inFlight.pop_front();
    take(link, atoms, ask);
    // A subtree larger than what is in flight (a program with many controls under one
    // top-level) widens the stream as it is read.
    if (++taken == stream.budget) {
      stream.budget = std::min(stream.budget * 2, x11::kLargestBatch);
      taken = 0;
    }
  }
}

// What is in flight when the walk ends or its cache goes: the replies are dropped unread.
void dropStream(Link& link) {
  for (const Ask& ask : link.stream.inFlight) {
    if (ask.tree) {
      xcb_discard_reply(link.connection, ask.treeCookie.sequence);
    }
    if (ask.what != What::Window || ask.className) {
      xcb_discard_reply(link.connection, ask.propertyCookie.sequence);
    }
  }
  link.stream = {};
}

// Whether a window manager runs: an ICCCM one owns WM_S<screen>, an EWMH one names its check
// window on the root. Without one, no top-level is a frame and the frame rounds are skipped.
struct ManagerProbe {
  xcb_get_selection_owner_cookie_t selection;
  xcb_get_property_cookie_t check;
};

ManagerProbe askManager(Link& link, const x11::Atoms& atoms) {
  return {xcb_get_selection_owner(link.connection, atoms.managerSelection()),
          xcb_get_property(link.connection, 0, link.root, atoms[x11::Atom::NetSupportingWmCheck],
                           XCB_ATOM_WINDOW, 0, 1)};
}

bool takeManager(Link& link, ManagerProbe probe) {
  Reply<xcb_get_selection_owner_reply_t> owner =
      reply(xcb_get_selection_owner_reply, link.connection, probe.selection);
  bool owned = owner && owner->owner != XCB_WINDOW_NONE;
  return takeHasProperty(link, probe.check) || owned;
}

// GetParent's answer for each window. Tree and WM_TRANSIENT_FOR come in one stream for the
// whole batch, in slices. Only under a window manager can a top-level be its frame; then
// WM_STATE of the top-levels comes with them, WM_STATE of the children of those without it in
// a second round, and WM_TRANSIENT_FOR of the client each frame holds in a third, once every
// slice is in. Without a manager each slice's owners are final as soon as it is read, so a
// walk can take the top-levels of one slice while the server answers the next.
class OwnerReader {
 public:
  OwnerReader(Link& link, const x11::Atoms& atoms, std::vector<xcb_window_t> windows)
      : link_(link), atoms_(atoms), windows_(std::move(windows)) {
    std::optional<ManagerProbe> probe;
    if (!link.managed) {
      probe = askManager(link, atoms);
    }
    asks_.reserve(windows_.size());
    sendSlice();
    if (probe) {
      // The probe's reply is the first of the stream; the first slice asks for WM_STATE after
      // it where a manager runs, in the same stream.
      link.managed = takeManager(link, *probe);
      if (*link.managed) {
        for (std::size_t at = 0; at < sent_; ++at) {
          asks_[at].stateCookie = askWmState(link, atoms, asks_[at].window);
        }
      }
    }
  }
  ~OwnerReader() {
    // A walk that ends early leaves the rest of the slices unread.
    for (; taken_ < sent_; ++taken_) {
      const Ask& ask = asks_[taken_];
      if (ask.tree) {
        xcb_discard_reply(link_.connection, ask.treeCookie.sequence);
      }
      xcb_discard_reply(link_.connection, ask.transientCookie.sequence);
      if (*link_.managed) {
        xcb_discard_reply(link_.connection, ask.stateCookie.sequence);
      }
    }
  }
  OwnerReader(const OwnerReader&) = delete;
  OwnerReader& operator=(const OwnerReader&) = delete;

  // Whether each window's owner is known once it is read, slice by slice.
  bool sliceBySlice() const { return !*link_.managed; }

  // Reads until `facts`' owner is known: the rest of its slice with it, the next slice sent
  // before it so that the server has it to work on meanwhile.
  void readFor(const Facts& facts) {
    while (!facts.ownerKnown && more()) {
      readSlice();
    }
  }

  void readAll() {
    while (more()) {
      readSlice();
    }
    readFrames();
  }

 private:
  struct Ask {
    xcb_window_t window;
    // Its facts as the slice found them, while the walk has forgotten nothing since.
    Facts* facts;
    std::uint64_t forgotten;
    bool tree;
    xcb_query_tree_cookie_t treeCookie;
    xcb_get_property_cookie_t transientCookie, stateCookie;
  };

  // The queries go out in slices, the next sent before the replies to the one before are
  // read: the server always has a slice to work on, and never more than two slices of replies
  // wait for the client, so neither side's buffers grow with the desktop.
  // A slice's windows are looked up as it is sent, so that their facts are still at hand when
  // its replies come and the walk takes its top-levels.
  void sendSlice() {
    const std::size_t end = std::min(windows_.size(), next_ + x11::kLargestBatch);
    for (; next_ < end; ++next_) {
      Facts& facts = link_.facts[windows_[next_]];
      if (!facts.ownerKnown) {
        asks_.push_back({windows_[next_], &facts, tForgotten, !facts.treeKnown, {}, {}, {}});
      }
    }
    for (; sent_ < asks_.size(); ++sent_) {
      Ask& ask = asks_[sent_];
      if (ask.tree) {
        ask.treeCookie = xcb_query_tree(link_.connection, ask.window);
      }
      ask.transientCookie = xcb_icccm_get_wm_transient_for(link_.connection, ask.window);
      if (link_.managed.value_or(false)) {
        ask.stateCookie = askWmState(link_, atoms_, ask.window);
      }
    }
    xcb_flush(link_.connection);
  }

  bool more() const { return taken_ < sent_ || next_ < windows_.size(); }

  // An X server writes each reply the moment the client's socket takes it. A client that reads
  // its replies as they come is woken for each one, and the server makes a system call for
  // each: on a desktop of plain top-levels that is most of what the walk costs the server, and
  // the two take turns. Once the server is a socket-full ahead, it keeps what follows and
  // writes it in bunches, and answers several times as fast. So before reading the replies to
  // a slice, while the server answers it with the next slice queued behind, the walk naps until
  // the socket stops filling (full, or everything asked for is answered): the server has work
  // queued all the while, so the walk loses at most the last nap. The first slice, all there is
  // on most desktops, is read at once.
  void letServerGetAhead() {
    constexpr auto kNap = std::chrono::microseconds(50);
    constexpr int kMostNaps = 8;
    const int socket = xcb_get_file_descriptor(link_.connection);
    int before = -1;
    for (int nap = 0; nap < kMostNaps; ++nap) {
      int waiting = 0;
      if (ioctl(socket, FIONREAD, &waiting) != 0 || waiting == before) {
        return;
      }
      before = waiting;
      std::this_thread::sleep_for(kNap);
    }
  }

  void readSlice() {
    const std::size_t end = sent_;
    sendSlice();
    if (taken_ > 0) {
      letServerGetAhead();
    }
    for (; taken_ < end; ++taken_) {
      take(asks_[taken_]);
    }
  }

  // The facts are looked up again where a callback of the walk between two slices has made the
  // walk forget them (a window of this program changed).
  void take(Ask& ask) {
    Facts& facts = ask.forgotten == tForgotten ? *ask.facts : factsAt(link_, ask.window);
    if (ask.tree) {
      takeTree(link_, ask.treeCookie, facts);
    }
    std::optional<xcb_window_t> transient = takeTransientFor(link_, ask.transientCookie);
    bool hasState = *link_.managed && takeHasProperty(link_, ask.stateCookie);
    facts.ownerKnown = true;
    if (facts.gone || facts.parent != link_.root) {
      facts.owner = facts.gone ? 0 : static_cast<Hwnd>(facts.parent);
    } else if (transient) {
      facts.owner = static_cast<Hwnd>(*transient);
    } else {
      facts.owner = 0;
      if (*link_.managed && !hasState && !facts.children.empty()) {
        frames_.push_back(ask.window);
      }
    }
  }

  void readFrames() {
    if (frames_.empty()) {
      return;
    }
    struct ChildAsk {
      xcb_window_t frame, child;
      xcb_get_property_cookie_t stateCookie;
    };
    std::vector<ChildAsk> children;
    for (xcb_window_t frame : frames_) {
      const std::vector<xcb_window_t>& inside = link_.facts[frame].children;
      for (auto child = inside.rbegin(); child != inside.rend(); ++child) {
        children.push_back({frame, *child, askWmState(link_, atoms_, *child)});
      }
    }
    frames_.clear();
    // The client of a frame is its topmost child with WM_STATE; only its WM_TRANSIENT_FOR
    // counts.
    struct ClientAsk {
      xcb_window_t frame;
      xcb_get_property_cookie_t transientCookie;
    };
    std::vector<ClientAsk> clients;
    for (const ChildAsk& child : children) {
      bool hasState = takeHasProperty(link_, child.stateCookie);
      if (hasState && (clients.empty() || clients.back().frame != child.frame)) {
        clients.push_back(
            {child.frame, xcb_icccm_get_wm_transient_for(link_.connection, child.child)});
      }
    }
    for (const ClientAsk& client : clients) {
      std::optional<xcb_window_t> transient = takeTransientFor(link_, client.transientCookie);
      link_.facts[client.frame].owner = transient ? static_cast<Hwnd>(*transient) : 0;
    }
  }

  Link& link_;
  const x11::Atoms& atoms_;
  std::vector<xcb_window_t> windows_;
  std::size_t next_ = 0;  // in windows_: the first not yet in a slice
  std::vector<Ask> asks_;
  std::size_t sent_ = 0, taken_ = 0;
  std::vector<xcb_window_t> frames_;
};

struct WalkScope {
  explicit WalkScope(Link& link) : link(link) { ++link.walkDepth; }
  ~WalkScope() {
    if (--link.walkDepth == 0) {
      link.forgetFacts();
      link.topLevels.clear();
      link.managed.reset();
      link.walkDeadline.reset();
      link.walkCut = false;
    }
  }
  WalkScope(const WalkScope&) = delete;
  WalkScope& operator=(const WalkScope&) = delete;
  Link& link;
};

enum class Reach { Window, Subtree };

const Facts& factsOf(Link& link, const x11::Atoms& atoms, xcb_window_t window, Reach reach,
                     Need need) {
  const Facts& facts = factsAt(link, window);
  const bool known = need == Need::Children ? facts.treeKnown
                     : need == Need::Class  ? facts.classKnown
                                            : facts.captionKnown;
  if (!known && reach == Reach::Subtree) {
    readSubtree(link, atoms, window);
  } else if (!known) {
    readWindow(link, atoms, window, need);
  }
  // Reading calls no callback, so nothing forgot the facts meanwhile.
  return facts;
}

}  // namespace

void x11::Link::forgetFacts() {
  dropStream(*this);
  facts.clear();
  ++tForgotten;
}

void X11Desktop::enumWindows(EnumProc proc, int32_t param) {
  Link& link = x11_->link();
  WalkScope scope(link);
  std::vector<xcb_window_t> topLevels =
      factsOf(link, x11_->atoms, link.root, Reach::Window, Need::Children).children;
  std::reverse(topLevels.begin(), topLevels.end());
  // A walk reads facts of every top-level, and of more windows below them.
  link.facts.reserve(topLevels.size() * 2);
  std::vector<xcb_window_t> outer = std::exchange(link.topLevels, topLevels);
  {
    OwnerReader owners(link, x11_->atoms, topLevels);
    if (!owners.sliceBySlice()) {
      owners.readAll();
    }
    const HandedOut outerHandedOut = tHandedOut;
    for (xcb_window_t window : topLevels) {
      Facts& facts = link.facts[window];
      owners.readFor(facts);
      tHandedOut = {&link, window, &facts, tForgotten};
      // A clock read per top-level costs nothing next to its subtree; it also catches
      // callbacks that take long themselves.
      if (pastDeadline(link) || proc(static_cast<Hwnd>(window), param) == 0) {
        break;
      }
    }
    tHandedOut = outerHandedOut;
  }
  link.topLevels = std::move(outer);
}

bool X11Desktop::enumWindowsUntil(EnumProc proc, int32_t param,
                                  std::chrono::steady_clock::time_point deadline) {
  Link& link = x11_->link();
  WalkScope scope(link);
  // A walk inside a walk keeps the bound of the outer one.
  if (link.walkDepth == 1) {
    link.walkDeadline = deadline;
    link.walkCut = false;
  }
  enumWindows(proc, param);
  return !link.walkCut;
}

void X11Desktop::enumChildWindows(Hwnd parent, EnumProc proc, int32_t param) {
  if (!isHandle(parent)) {
    return;
  }
  Link& link = x11_->link();
  WalkScope scope(link);
  auto top = static_cast<xcb_window_t>(parent);
  const Facts& topFacts = factsAt(link, top);
  if (!subtreeRead(topFacts)) {
    // A find walk visits the top-levels in order; the stream reads the next ones' subtrees
    // behind this one's, so most cost no wait of their own. What it keeps in flight doubles as
    // the walk goes on: a find that ends early leaves little asked for nothing, a long one
    // never lets the server run dry.
    x11::WalkStream& stream = link.stream;
    stream.budget = std::clamp(stream.budget * 2, x11::kFirstBatch, x11::kLargestBatch);
    // Only a top-level the stream has not reached moves it: the stream is usually ahead of
    // the walk, and taking it back would make it pass again over every top-level it has read.
    if (!topFacts.streamed &&
        (stream.nextRoot >= link.topLevels.size() || link.topLevels[stream.nextRoot] != top)) {
      auto at = std::find(link.topLevels.begin(), link.topLevels.end(), top);
      if (at != link.topLevels.end()) {
        stream.nextRoot = static_cast<std::size_t>(at - link.topLevels.begin());
      }
    }
    readSubtree(link, x11_->atoms, top);
  }
  if (topFacts.treeKnown && topFacts.children.empty()) {
    // Most top-levels: nothing below them to hand out.
    return;
  }
  auto visit = [&](auto& self, xcb_window_t window) -> bool {
    std::vector<xcb_window_t> children =
        factsOf(link, x11_->atoms, window, Reach::Subtree, Need::Children).children;
    for (auto child = children.rbegin(); child != children.rend(); ++child) {
      if (link.walkCut || proc(static_cast<Hwnd>(*child), param) == 0 || !self(self, *child)) {
        return false;
      }
    }
    return true;
  };
  visit(visit, top);
}

Hwnd X11Desktop::getParent(Hwnd window) {
  if (!isHandle(window)) {
    return 0;
  }
  Link& link = x11_->link();
  WalkScope scope(link);
  auto id = static_cast<xcb_window_t>(window);
  const Facts& facts = factsAt(link, id);
  if (!facts.ownerKnown) {
    OwnerReader(link, x11_->atoms, {id}).readAll();
  }
  return facts.owner;
}

Hwnd X11Desktop::getWindow(Hwnd window, int32_t command) {
  if (!isHandle(window) || command != GW_CHILD) {
    return 0;
  }
  Link& link = x11_->link();
  WalkScope scope(link);
  const Facts& facts =
      factsOf(link, x11_->atoms, static_cast<xcb_window_t>(window), Reach::Window, Need::Children);
  return facts.children.empty() ? 0 : static_cast<Hwnd>(facts.children.back());
}

namespace {

// Reads one thing of a window's description, from the walk's cache when a walk runs.
template <class Read>
auto readDescription(X11Desktop::Shared& shared, Hwnd window, Need need, Read read) {
  Link& link = shared.link();
  WalkScope scope(link);
  return read(factsOf(link, shared.atoms, static_cast<xcb_window_t>(window), Reach::Window, need));
}

}  // namespace

std::string X11Desktop::getClassName(Hwnd window) {
  if (!isHandle(window)) {
    return {};
  }
  return readDescription(*x11_, window, Need::Class,
                         [](const Facts& facts) { return facts.className; });
}

int32_t X11Desktop::getWindowTextLength(Hwnd window) {
  if (!isHandle(window)) {
    return 0;
  }
  return readDescription(*x11_, window, Need::Caption, [](const Facts& facts) {
    return static_cast<int32_t>(facts.caption.size());
  });
}

std::string X11Desktop::getWindowText(Hwnd window) {
  if (!isHandle(window)) {
    return {};
  }
  return readDescription(*x11_, window, Need::Caption,
                         [](const Facts& facts) { return facts.caption; });
}

}  // namespace qv::winsys
