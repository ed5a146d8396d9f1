// What a walk reads of the tree: enumWindows, enumChildWindows, getParent, getWindow, class
// and caption, with the facts cache that lives as long as a walk and the read-ahead that sends
// a level's requests before reading the first reply and asks for no caption the walk rules do
// not look at. Windows are made and changed elsewhere.
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>
#include <xcb/xcb_icccm.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <unordered_set>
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
  auto found = link.facts.find(parent);
  return found != link.facts.end() && found->second.treeKnown && !found->second.children.empty() &&
         found->second.children.back() == window;
}

const Facts* knownClass(const Link& link, xcb_window_t window) {
  auto found = link.facts.find(window);
  return found != link.facts.end() && found->second.classKnown ? &found->second : nullptr;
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
      xcb_get_property_cookie_t netName = xcb_ewmh_get_wm_name(&link.ewmh, window);
      xcb_get_property_cookie_t wmName = xcb_icccm_get_wm_name(link.connection, window);
      takeCaption(link, atoms, facts, netName, wmName);
      return;
    }
  }
}

struct TreeAsk {
  xcb_window_t window;
  bool tree, className;
  xcb_query_tree_cookie_t treeCookie;
  xcb_get_property_cookie_t classCookie;
};
struct CaptionAsk {
  xcb_window_t window;
  bool fallback;
  xcb_get_property_cookie_t cookie;
};

// Reads the trees of `level` and of everything below, a depth at a time, every request of a
// depth sent before the first reply is read, so a subtree costs one round trip per depth
// instead of several per window. Below the first depth each window's class comes with its
// tree, and the captions the walk rules look at come with the depth below: _NET_WM_NAME first,
// WM_NAME in the round after where that is missing.
void readAhead(Link& link, const x11::Atoms& atoms, std::vector<xcb_window_t> level) {
  for (xcb_window_t root : level) {
    link.facts[root].subtreeKnown = true;
  }
  std::unordered_set<xcb_window_t> seen(level.begin(), level.end());
  std::vector<CaptionAsk> captions;
  for (bool describe = false; !level.empty() || !captions.empty(); describe = true) {
    // A walk cut short reads nothing more: what is left unread stays unknown, and the walk
    // delivers no window that it would take to know.
    if (pastDeadline(link)) {
      return;
    }
    // A round over a level of many thousands of windows (a hostile client can make one) goes
    // in slices, the bound looked at before each, so that a walk past its bound is never
    // stuck reading one long round. The captions asked for go with the last slice.
    constexpr std::size_t kSliceWindows = 4096;
    for (std::size_t from = 0; from < level.size() || from == 0; from += kSliceWindows) {
      if (from > 0 && pastDeadline(link)) {
        return;
      }
      const std::size_t to = std::min(level.size(), from + kSliceWindows);
      std::vector<TreeAsk> asks;
      asks.reserve(to - from);
      for (std::size_t at = from; at < to; ++at) {
        const xcb_window_t window = level[at];
        const Facts& facts = link.facts[window];
        TreeAsk ask{window, !facts.treeKnown, describe && !facts.classKnown, {}, {}};
        if (ask.tree) {
          ask.treeCookie = xcb_query_tree(link.connection, window);
        }
        if (ask.className) {
          ask.classCookie = xcb_icccm_get_wm_class(link.connection, window);
        }
        asks.push_back(ask);
      }
      if (to == level.size()) {
        for (CaptionAsk& caption : captions) {
          caption.cookie = caption.fallback ? xcb_icccm_get_wm_name(link.connection, caption.window)
                                            : xcb_ewmh_get_wm_name(&link.ewmh, caption.window);
        }
      }
      for (const TreeAsk& ask : asks) {
        Facts& facts = link.facts[ask.window];
        if (ask.tree) {
          takeTree(link, ask.treeCookie, facts);
        }
        if (ask.className) {
          facts.className = takeWmClass(link, ask.classCookie, ClassHalf::Class);
          facts.classKnown = true;
        }
      }
    }
    std::vector<CaptionAsk> next;
    for (const CaptionAsk& caption : captions) {
      Facts& facts = link.facts[caption.window];
      if (caption.fallback) {
        facts.caption = takeWmName(link, atoms, caption.cookie);
        facts.captionKnown = true;
      } else if (std::optional<std::string> name = takeNetName(link, caption.cookie)) {
        facts.caption = std::move(*name);
        facts.captionKnown = true;
      } else {
        next.push_back({caption.window, true, {}});
      }
    }
    // This depth's classes, and the captions of the depth above, tell which captions of this
    // depth the walk rules will look at.
    for (xcb_window_t window : level) {
      if (!link.facts[window].captionKnown && walkReadsCaption(link, window)) {
        next.push_back({window, false, {}});
      }
    }
    captions = std::move(next);
    std::vector<xcb_window_t> below;
    for (xcb_window_t window : level) {
      for (xcb_window_t child : link.facts[window].children) {
        if (seen.insert(child).second) {
          below.push_back(child);
        }
      }
    }
    level = std::move(below);
  }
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

// GetParent's answer for each window. Tree and WM_TRANSIENT_FOR come in one round trip for the
// whole batch. Only under a window manager can a top-level be its frame; then WM_STATE of the
// top-levels comes with them, WM_STATE of the children of those without it in a second round,
// and WM_TRANSIENT_FOR of the client each frame holds in a third.
void prefetchOwners(Link& link, const x11::Atoms& atoms, const std::vector<xcb_window_t>& windows) {
  struct Ask {
    xcb_window_t window;
    bool tree;
    xcb_query_tree_cookie_t treeCookie;
    xcb_get_property_cookie_t transientCookie, stateCookie;
  };
  std::optional<ManagerProbe> probe;
  if (!link.managed) {
    probe = askManager(link, atoms);
  }
  std::vector<Ask> asks;
  for (xcb_window_t window : windows) {
    Facts& facts = link.facts[window];
    if (facts.ownerKnown) {
      continue;
    }
    Ask ask{window, !facts.treeKnown, {}, {}, {}};
    if (ask.tree) {
      ask.treeCookie = xcb_query_tree(link.connection, window);
    }
    ask.transientCookie = xcb_icccm_get_wm_transient_for(link.connection, window);
    asks.push_back(ask);
  }
  if (probe) {
    // The probe's reply is the first of the batch; the WM_STATE queries still overlap the
    // server's work on the rest.
    link.managed = takeManager(link, *probe);
  }
  if (*link.managed) {
    for (Ask& ask : asks) {
      ask.stateCookie = askWmState(link, atoms, ask.window);
    }
  }
  std::vector<xcb_window_t> frames;
  for (Ask& ask : asks) {
    Facts& facts = link.facts[ask.window];
    if (ask.tree) {
      takeTree(link, ask.treeCookie, facts);
    }
    std::optional<xcb_window_t> transient = takeTransientFor(link, ask.transientCookie);
    bool hasState = *link.managed && takeHasProperty(link, ask.stateCookie);
    facts.ownerKnown = true;
    if (facts.gone || facts.parent != link.root) {
      facts.owner = facts.gone ? 0 : static_cast<Hwnd>(facts.parent);
    } else if (transient) {
      facts.owner = static_cast<Hwnd>(*transient);
    } else {
      facts.owner = 0;
      if (*link.managed && !hasState && !facts.children.empty()) {
        frames.push_back(ask.window);
      }
    }
  }
  if (frames.empty()) {
    return;
  }
  struct ChildAsk {
    xcb_window_t frame, child;
    xcb_get_property_cookie_t stateCookie;
  };
  std::vector<ChildAsk> children;
  for (xcb_window_t frame : frames) {
    const std::vector<xcb_window_t>& inside = link.facts[frame].children;
    for (auto child = inside.rbegin(); child != inside.rend(); ++child) {
      children.push_back({frame, *child, askWmState(link, atoms, *child)});
    }
  }
  // The client of a frame is its topmost child with WM_STATE; only its WM_TRANSIENT_FOR counts.
  struct ClientAsk {
    xcb_window_t frame;
    xcb_get_property_cookie_t transientCookie;
  };
  std::vector<ClientAsk> clients;
  for (const ChildAsk& child : children) {
    bool hasState = takeHasProperty(link, child.stateCookie);
    if (hasState && (clients.empty() || clients.back().frame != child.frame)) {
      clients.push_back(
          {child.frame, xcb_icccm_get_wm_transient_for(link.connection, child.child)});
    }
  }
  for (const ClientAsk& client : clients) {
    std::optional<xcb_window_t> transient = takeTransientFor(link, client.transientCookie);
    link.facts[client.frame].owner = transient ? static_cast<Hwnd>(*transient) : 0;
  }
}

struct WalkScope {
  explicit WalkScope(Link& link) : link(link) { ++link.walkDepth; }
  ~WalkScope() {
    if (--link.walkDepth == 0) {
      link.facts.clear();
      link.topLevels.clear();
      link.managed.reset();
      link.nextBatch = x11::kFirstBatch;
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
  const Facts& facts = link.facts[window];
  const bool known = need == Need::Children ? facts.treeKnown
                     : need == Need::Class  ? facts.classKnown
                                            : facts.captionKnown;
  if (!known && reach == Reach::Subtree) {
    readAhead(link, atoms, {window});
  } else if (!known) {
    readWindow(link, atoms, window, need);
  }
  return link.facts[window];
}

}  // namespace

void X11Desktop::enumWindows(EnumProc proc, int32_t param) {
  Link& link = x11_->link();
  WalkScope scope(link);
  std::vector<xcb_window_t> topLevels =
      factsOf(link, x11_->atoms, link.root, Reach::Window, Need::Children).children;
  std::reverse(topLevels.begin(), topLevels.end());
  prefetchOwners(link, x11_->atoms, topLevels);
  std::vector<xcb_window_t> outer = std::exchange(link.topLevels, topLevels);
  for (xcb_window_t window : topLevels) {
    // A clock read per top-level costs nothing next to its subtree; it also catches callbacks
    // that take long themselves.
    if (pastDeadline(link) || proc(static_cast<Hwnd>(window), param) == 0) {
      break;
    }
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
  if (!link.facts[top].subtreeKnown) {
    // A find walk visits the top-levels in order; read the subtrees of the next few with
    // this one, so most of them cost no round trip of their own. The batch doubles as the
    // walk goes on: a find that ends early reads little ahead, a long one few round trips.
    constexpr std::size_t kLargestBatch = 1024;
    const std::size_t batch = link.nextBatch;
    link.nextBatch = std::min(kLargestBatch, batch * 2);
    std::vector<xcb_window_t> roots{top};
    auto at = std::find(link.topLevels.begin(), link.topLevels.end(), top);
    for (auto next = at; next != link.topLevels.end() && roots.size() < batch; ++next) {
      if (*next != top && !link.facts[*next].subtreeKnown) {
        roots.push_back(*next);
      }
    }
    readAhead(link, x11_->atoms, roots);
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
  if (!link.facts[id].ownerKnown) {
    prefetchOwners(link, x11_->atoms, {id});
  }
  return link.facts[id].owner;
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
