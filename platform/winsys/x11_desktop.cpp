// X11Desktop's connections, windows and read operations. Walks read the tree one level at a
// time with every request of a level sent before the first reply is read; the set-text
// protocol itself lives in x11_settext.cpp.
#include <errno.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>
#include <xcb/xcb_icccm.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <unordered_set>
#include <utility>

#include "platform/winsys/x11_desktop.h"
#include "platform/winsys/x11_link.h"

namespace qv::winsys {
namespace {

using x11::Facts;
using x11::Link;

// Ids are never reused, so a link that a destroyed desktop left in another thread's tLinks cannot
// be taken for the link of a newer one.
std::atomic<uint64_t> gNextDesktopId{1};

// Links of this thread, by desktop id; closing them at thread exit closes the connections.
thread_local std::unordered_map<uint64_t, std::unique_ptr<Link>> tLinks;

// A null name becomes an empty string here, and connectTo turns an empty one back into null, which
// makes xcb read DISPLAY itself.
std::string displayName(const char* display) {
  return display != nullptr ? std::string(display) : std::string();
}

std::runtime_error cannotOpen(const std::string& display) {
  return std::runtime_error("X11: cannot open display " + (display.empty() ? "(unset)" : display));
}

xcb_connection_t* connectTo(const std::string& display, xcb_window_t* root, int* screen = nullptr) {
  int screenNumber = 0;
  xcb_connection_t* connection =
      xcb_connect(display.empty() ? nullptr : display.c_str(), &screenNumber);
  // xcb_connect reports failure through an error connection rather than null, and that object
  // still has to go through xcb_disconnect.
  if (connection == nullptr || xcb_connection_has_error(connection) != 0) {
    xcb_disconnect(connection);
    return nullptr;
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  // The setup offers no index, so the iterator is stepped to the chosen screen: twice for screen
  // 2. Running out of screens counts as a failed connection.
  for (int i = 0; i < screenNumber && screens.rem > 0; ++i) {
    xcb_screen_next(&screens);
  }
  if (screens.rem == 0) {
    xcb_disconnect(connection);
    return nullptr;
  }
  *root = screens.data->root;
  if (screen != nullptr) {
    *screen = screenNumber;
  }
  return connection;
}

std::string latin1ToUtf8(std::string_view latin1) {
  std::string utf8;
  utf8.reserve(latin1.size());
  for (unsigned char c : latin1) {
    if (c < 0x80) {
      utf8.push_back(static_cast<char>(c));
    } else {
      utf8.push_back(static_cast<char>(0xC0 | (c >> 6)));
      utf8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return utf8;
}

// WM_NAME is Latin-1; a character outside it becomes '?' there and stays exact in
// _NET_WM_NAME, which readers prefer.
std::string utf8ToLatin1(std::string_view utf8) {
  std::string latin1;
  latin1.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      latin1.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // Lead bytes 0xC2 and 0xC3 cover exactly U+0080 to U+00FF, the part Latin-1 can hold: 0xC3
    // 0xA9 becomes 0xC0 | 0x29 = 0xE9. A lead byte without its continuation falls through to the
    // '?' below.
    if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size() &&
        (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) == 0x80) {
      latin1.push_back(
          static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F)));
      i += 2;
      continue;
    }
    // One '?' stands for a whole character, since its continuation bytes are skipped: 0xE2 0x82
    // 0xAC yields a single '?'.
    latin1.push_back('?');
    ++i;
    while (i < utf8.size() && (static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80) {
      ++i;
    }
  }
  return latin1;
}

void discard(xcb_generic_error_t* error) {
  std::free(error);
}

enum class ClassHalf { Instance, Class };

// One half of WM_CLASS. Only a property in the ICCCM form (ending in NUL) is handed to the
// icccm reader; anything else another client wrote counts as no class.
std::string takeWmClass(Link& link, xcb_get_property_cookie_t cookie, ClassHalf half) {
  xcb_generic_error_t* error = nullptr;
  xcb_get_property_reply_t* reply = xcb_get_property_reply(link.connection, cookie, &error);
  discard(error);
  if (reply == nullptr) {
    return {};
  }
  int length = xcb_get_property_value_length(reply);
  auto* value = static_cast<const char*>(xcb_get_property_value(reply));
  // The value must hold two NUL-terminated strings, instance then class. The last byte is the
  // class's NUL, so memchr searches only before it for the one that ends the instance: "app" NUL
  // "Edit" NUL has length 9, with NULs at 3 and 8.
  if (reply->format != 8 || length < 2 || value[length - 1] != '\0' ||
      std::memchr(value, '\0', static_cast<std::size_t>(length - 1)) == nullptr) {
    std::free(reply);
    return {};
  }
  xcb_icccm_get_wm_class_reply_t wmClass{};
  // On success wmClass takes over the reply and the wipe frees it, so free is called only on
  // failure. The names point into the reply, hence the copy before the wipe.
  if (xcb_icccm_get_wm_class_from_reply(&wmClass, reply) == 0) {
    std::free(reply);
    return {};
  }
  std::string name = half == ClassHalf::Class ? wmClass.class_name : wmClass.instance_name;
  xcb_icccm_get_wm_class_reply_wipe(&wmClass);
  return name;
}

// An empty optional means no readable _NET_WM_NAME and sends the caller on to WM_NAME; a property
// that is there but empty gives an empty string and is final.
std::optional<std::string> takeNetName(Link& link, xcb_get_property_cookie_t cookie) {
  xcb_ewmh_get_utf8_strings_reply_t name{};
  xcb_generic_error_t* error = nullptr;
  if (xcb_ewmh_get_wm_name_reply(&link.ewmh, cookie, &name, &error) == 0) {
    discard(error);
    return std::nullopt;
  }
  std::string caption = name.strings_len > 0 ? std::string(name.strings, name.strings_len) : "";
  xcb_ewmh_get_utf8_strings_reply_wipe(&name);
  // Whole, NULs included: a caption is compared whole, so "SINK" NUL "junk" is not "SINK".
  return caption;
}

std::string takeWmName(Link& link, const x11::Atoms& atoms, xcb_get_property_cookie_t cookie) {
  xcb_icccm_get_text_property_reply_t name{};
  xcb_generic_error_t* error = nullptr;
  if (xcb_icccm_get_wm_name_reply(link.connection, cookie, &name, &error) == 0) {
    discard(error);
    return {};
  }
  std::string raw = name.name_len > 0 ? std::string(name.name, name.name_len) : "";
  bool utf8 = name.encoding == atoms[x11::Atom::Utf8String];
  xcb_icccm_get_text_property_reply_wipe(&name);
  return utf8 ? raw : latin1ToUtf8(raw);
}

std::optional<xcb_window_t> takeTransientFor(Link& link, xcb_get_property_cookie_t cookie) {
  xcb_window_t owner = XCB_WINDOW_NONE;
  xcb_generic_error_t* error = nullptr;
  if (xcb_icccm_get_wm_transient_for_reply(link.connection, cookie, &owner, &error) == 0) {
    discard(error);
    return std::nullopt;
  }
  return owner;
}

// Asks for zero bytes: the reply still carries the property's type, which is all takeHasProperty
// looks at, so no value is transferred.
xcb_get_property_cookie_t askWmState(Link& link, const x11::Atoms& atoms, xcb_window_t window) {
  return xcb_get_property(link.connection, 0, window, atoms[x11::Atom::WmState], XCB_ATOM_ANY, 0,
                          0);
}

bool takeHasProperty(Link& link, xcb_get_property_cookie_t cookie) {
  xcb_generic_error_t* error = nullptr;
  xcb_get_property_reply_t* reply = xcb_get_property_reply(link.connection, cookie, &error);
  discard(error);
  // The server answers a missing property with type None rather than an error, so a reply alone
  // does not prove that the property exists.
  bool present = reply != nullptr && reply->type != XCB_ATOM_NONE;
  std::free(reply);
  return present;
}

// Children are stored as the server lists them, lowest first, so readers iterate in reverse or
// take back() for the topmost. treeKnown is set for a gone window too, so that the same walk does
// not ask again.
void takeTree(Link& link, xcb_query_tree_cookie_t cookie, Facts& facts) {
  xcb_generic_error_t* error = nullptr;
  xcb_query_tree_reply_t* reply = xcb_query_tree_reply(link.connection, cookie, &error);
  discard(error);
  facts.treeKnown = true;
  if (reply == nullptr) {
    // Maybe the window vanished between its parent's listing and this query; treat it as a
    // window that never was.
    facts.gone = true;
    facts.parent = 0;
    facts.children.clear();
    return;
  }
  facts.gone = false;
  facts.parent = reply->parent;
  const xcb_window_t* children = xcb_query_tree_children(reply);
  facts.children.assign(children, children + xcb_query_tree_children_length(reply));
  std::free(reply);
}

// What a caller reads of a window: only its children (a walk of its subtree lists them
// without describing the window itself), or also its class and caption.
enum class Need { Children, Description };

// Reads tree, class and caption of every window of `level`, then of their children, level by
// level, so a subtree costs one round trip per depth instead of several per window. The
// windows of `level` themselves are described only when `roots` asks for it.
void prefetchSubtrees(Link& link, const x11::Atoms& atoms, std::vector<xcb_window_t> level,
                      std::size_t depth, Need roots) {
  struct Ask {
    xcb_window_t window;
    bool tree, className, caption;
    xcb_query_tree_cookie_t treeCookie;
    xcb_get_property_cookie_t classCookie, netNameCookie, nameCookie;
  };
  // SIZE_MAX means the whole subtree: the roots are marked so that enumChildWindows does not fetch
  // them again. A finite depth may stop short, so it sets no mark.
  if (depth == SIZE_MAX) {
    for (xcb_window_t root : level) {
      link.facts[root].subtreeKnown = true;
    }
  }
  // A window reparented between two rounds can show up under two parents; seen lets it be read
  // once and keeps it from coming back level after level.
  std::unordered_set<xcb_window_t> seen(level.begin(), level.end());
  // describe starts false for Need::Children and turns true after the first round, so every level
  // below the roots is described, ready for a callback that asks for class or caption. Depth 1
  // makes one round, over the roots only.
  for (bool describe = roots == Need::Description; !level.empty() && depth > 0;
       --depth, describe = true) {
    std::vector<Ask> asks;
    asks.reserve(level.size());
    for (xcb_window_t window : level) {
      Facts& facts = link.facts[window];
      Ask ask{window,
              !facts.treeKnown,
              describe && !facts.classKnown,
              describe && !facts.captionKnown,
              {},
              {},
              {},
              {}};
      if (ask.tree) {
        ask.treeCookie = xcb_query_tree(link.connection, window);
      }
      if (ask.className) {
        ask.classCookie = xcb_icccm_get_wm_class(link.connection, window);
      }
      if (ask.caption) {
        ask.netNameCookie = xcb_ewmh_get_wm_name(&link.ewmh, window);
      }
      asks.push_back(ask);
    }
    // All requests of the level are queued by now, so the replies share one wait. Windows without
    // _NET_WM_NAME are gathered for one more shared round instead of each waiting for its own
    // WM_NAME. asks no longer grows, so the pointers kept here stay valid.
    std::vector<Ask*> needWmName;
    for (Ask& ask : asks) {
      Facts& facts = link.facts[ask.window];
      if (ask.tree) {
        takeTree(link, ask.treeCookie, facts);
      }
      if (ask.className) {
        facts.className = takeWmClass(link, ask.classCookie, ClassHalf::Class);
        facts.classKnown = true;
      }
      if (ask.caption) {
        if (auto caption = takeNetName(link, ask.netNameCookie)) {
          facts.caption = std::move(*caption);
          facts.captionKnown = true;
        } else {
          needWmName.push_back(&ask);
        }
      }
    }
    for (Ask* ask : needWmName) {
      ask->nameCookie = xcb_icccm_get_wm_name(link.connection, ask->window);
    }
    for (Ask* ask : needWmName) {
      Facts& facts = link.facts[ask->window];
      facts.caption = takeWmName(link, atoms, ask->nameCookie);
      facts.captionKnown = true;
    }
    std::vector<xcb_window_t> next;
    for (xcb_window_t window : level) {
      for (xcb_window_t child : link.facts[window].children) {
        if (seen.insert(child).second) {
          next.push_back(child);
        }
      }
    }
    level = std::move(next);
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
          xcb_get_property(link.connection, 0, link.root, link.ewmh._NET_SUPPORTING_WM_CHECK,
                           XCB_ATOM_WINDOW, 0, 1)};
}

bool takeManager(Link& link, ManagerProbe probe) {
  xcb_get_selection_owner_reply_t* owner =
      xcb_get_selection_owner_reply(link.connection, probe.selection, nullptr);
  bool owned = owner != nullptr && owner->owner != XCB_WINDOW_NONE;
  std::free(owner);
  // takeHasProperty stands first so that it runs even when the selection has an owner; with the
  // operands swapped, the short circuit would leave its reply uncollected.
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
  // managed keeps its value until the outermost walk ends, so nested calls reuse the answer
  // instead of probing again.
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
    // A child window's answer is its parent, whatever WM_TRANSIENT_FOR says; only a direct child
    // of the root consults it. The root itself has parent 0 and so gets 0, as does a gone window.
    if (facts.gone || facts.parent != link.root) {
      facts.owner = facts.gone ? 0 : static_cast<Hwnd>(facts.parent);
    } else if (transient) {
      facts.owner = static_cast<Hwnd>(*transient);
    } else {
      facts.owner = 0;
      // Under a manager, a top-level without WM_STATE but with children may be a frame, whose
      // client carries the hint. Its owner stays 0 unless the rounds below find one.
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
    // The reply is taken before the test so that none is left behind. The asks of one frame are
    // adjacent and topmost first, so comparing with the last client is enough: if (F1, a), (F1, b)
    // and (F2, c) all have WM_STATE, a and c become clients and b is passed over.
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

// Bounds the life of the read cache. The enum and get operations each open a scope, and those
// called from a walk's callback nest inside the walk's, so facts last until the outermost scope
// ends. A lone getClassName drops what it read on return, and the next call asks the server again.
struct WalkScope {
  explicit WalkScope(Link& link) : link(link) { ++link.walkDepth; }
  ~WalkScope() {
    if (--link.walkDepth == 0) {
      link.facts.clear();
      link.topLevels.clear();
      link.managed.reset();
      link.nextBatch = x11::kFirstBatch;
    }
  }
  WalkScope(const WalkScope&) = delete;
  WalkScope& operator=(const WalkScope&) = delete;
  Link& link;
};

// Any change this thread makes may change what a walk read; forget it all.
void forgetFacts(Link& link) {
  // Only the facts go; topLevels, managed and nextBatch stay until the outermost walk ends, and a
  // running walk fetches again what it still needs.
  link.facts.clear();
}

enum class Reach { Window, Subtree };

// Returns a reference into the link's cache. forgetFacts or the end of the outermost WalkScope
// invalidates it, so callers must copy what they need before they run a callback or leave their
// scope.
const Facts& factsOf(Link& link, const x11::Atoms& atoms, xcb_window_t window, Reach reach,
                     Need need) {
  auto found = link.facts.find(window);
  bool known = found != link.facts.end() && found->second.treeKnown &&
               (need == Need::Children || (found->second.classKnown && found->second.captionKnown));
  if (!known) {
    prefetchSubtrees(link, atoms, {window}, reach == Reach::Window ? 1 : SIZE_MAX, need);
  }
  return link.facts[window];
}

bool isHandle(Hwnd window) {
  return window > 0;
}

}  // namespace

namespace x11 {

// Runs on the thread the link belongs to, as tLinks is thread-local, so the current thread id
// finds its records. They go because the server destroys a connection's windows when it closes.
// Once the desktop's shared state is gone, lock() gives null and there are no records to remove.
Link::~Link() {
  if (auto owner = shared.lock()) {
    owner->forgetThread(std::this_thread::get_id());
  }
  if (ewmhReady) {
    xcb_ewmh_connection_wipe(&ewmh);
  }
  xcb_disconnect(connection);
}

// Events put aside in backlog come first, then those xcb has already read, and only then is the
// connection polled, so older events keep their place. It does not block; an empty Event means
// that nothing is there.
Event Link::nextEvent() {
  if (Event event = queuedEvent()) {
    return event;
  }
  return Event(xcb_poll_for_event(connection));
}

Event Link::queuedEvent() {
  if (!backlog.empty()) {
    Event event = std::move(backlog.front());
    backlog.pop_front();
    return event;
  }
  return Event(xcb_poll_for_queued_event(connection));
}

void writeCaption(Link& link, xcb_window_t window, std::string_view caption) {
  link.facts.clear();
  std::string latin1 = utf8ToLatin1(caption);
  xcb_icccm_set_wm_name(link.connection, window, XCB_ATOM_STRING, 8,
                        static_cast<uint32_t>(latin1.size()), latin1.data());
  xcb_ewmh_set_wm_name(&link.ewmh, window, static_cast<uint32_t>(caption.size()), caption.data());
  // Readers on other connections must see the new caption as soon as this returns.
  link.sync();
}

// GetInputFocus serves as a small request with a reply: the server handles a connection's requests
// in order, so the answer proves that all earlier ones have been carried out. On a broken
// connection the reply is null and the call simply returns.
void Link::sync() {
  std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

}  // namespace x11

X11Desktop::Shared::~Shared() {
  if (anchor != nullptr) {
    xcb_disconnect(anchor);
  }
}

// Gives the calling thread its own connection, opened on first use. A link enters tLinks only when
// it is complete, so if a step throws, the unique_ptr closes the half-built one and the next call
// starts over.
x11::Link& X11Desktop::Shared::link() {
  auto found = tLinks.find(id);
  if (found != tLinks.end()) {
    return *found->second;
  }
  auto link = std::make_unique<Link>();
  link->connection = connectTo(display, &link->root);
  if (link->connection == nullptr) {
    throw cannotOpen(display);
  }
  link->shared = self;
  xcb_intern_atom_cookie_t* cookies = xcb_ewmh_init_atoms(link->connection, &link->ewmh);
  link->ewmhReady = xcb_ewmh_init_atoms_replies(&link->ewmh, cookies, nullptr) != 0;
  if (!link->ewmhReady) {
    throw cannotOpen(display);
  }
  // One request above the server's limit would make xcb close the connection; stay well
  // below it, leaving room for the request header.
  link->chunkBytes = (std::size_t{xcb_get_maximum_request_length(link->connection)} - 64) * 4;
  link->replyWindow = xcb_generate_id(link->connection);
  xcb_create_window(link->connection, 0, link->replyWindow, link->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  std::string wmClass = program + '\0' + "QuorvaneReplyWindow" + '\0';
  xcb_icccm_set_wm_class(link->connection, link->replyWindow, static_cast<uint32_t>(wmClass.size()),
                         wmClass.data());
  xcb_ewmh_set_wm_pid(&link->ewmh, link->replyWindow, static_cast<uint32_t>(getpid()));
  link->sync();
  return *tLinks.emplace(id, std::move(link)).first->second;
}

// Closes only the calling thread's connection; links of other threads stay until those threads
// end.
void X11Desktop::Shared::dropLink() {
  tLinks.erase(id);
}

// Returns a copy, so the caller can go on using the record after the lock is released.
std::optional<x11::Record> X11Desktop::Shared::record(xcb_window_t window) {
  std::lock_guard guard(lock);
  auto found = records.find(window);
  if (found == records.end()) {
    return std::nullopt;
  }
  return found->second;
}

std::optional<x11::Record> X11Desktop::Shared::ownRecord(xcb_window_t window) {
  auto found = record(window);
  if (found && found->thread == std::this_thread::get_id()) {
    return found;
  }
  return std::nullopt;
}

void X11Desktop::Shared::forgetThread(std::thread::id thread) {
  std::lock_guard guard(lock);
  std::erase_if(records, [&](const auto& entry) { return entry.second.thread == thread; });
}

// Opens the anchor, a connection that belongs to Shared rather than to a thread. A selection is
// lost when its owner's connection closes, so claims made on the anchor outlast the thread that
// made them and can last as long as Shared does. Throws when the display cannot be opened or an
// atom is missing.
std::shared_ptr<X11Desktop> X11Desktop::create(const char* display) {
  auto shared = std::make_shared<Shared>();
  shared->self = shared;
  shared->id = gNextDesktopId.fetch_add(1);
  shared->display = displayName(display);
  shared->program = program_invocation_short_name;
  xcb_window_t root = 0;
  int screen = 0;
  shared->anchor = connectTo(shared->display, &root, &screen);
  if (shared->anchor == nullptr) {
    throw cannotOpen(shared->display);
  }
  auto atoms = x11::Atoms::intern(shared->anchor, screen);
  if (!atoms) {
    throw cannotOpen(shared->display);
  }
  shared->atoms = *atoms;
  shared->anchorWindow = xcb_generate_id(shared->anchor);
  xcb_create_window(shared->anchor, 0, shared->anchorWindow, root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  std::string wmClass = shared->program + '\0' + "QuorvaneInstanceClaims" + '\0';
  xcb_icccm_set_wm_class(shared->anchor, shared->anchorWindow,
                         static_cast<uint32_t>(wmClass.size()), wmClass.data());
  xcb_flush(shared->anchor);
  return std::shared_ptr<X11Desktop>(new X11Desktop(std::move(shared)));
}

X11Desktop::X11Desktop(std::shared_ptr<Shared> shared) : x11_(std::move(shared)) {}

X11Desktop::~X11Desktop() {
  x11_->dropLink();
}

// Reads the root's children, fetches the owners of all of them in one batch so that a callback's
// getParent finds them cached, then calls back from a local copy. A callback may create or destroy
// windows: the list stays as it was read, and a window gone meanwhile is still reported.
void X11Desktop::enumWindows(EnumProc proc, int32_t param) {
  Link& link = x11_->link();
  WalkScope scope(link);
  std::vector<xcb_window_t> topLevels =
      factsOf(link, x11_->atoms, link.root, Reach::Window, Need::Children).children;
  std::reverse(topLevels.begin(), topLevels.end());
  prefetchOwners(link, x11_->atoms, topLevels);
  // Publishes the list for enumChildWindows to read ahead in. The old value is put back afterwards
  // because a callback may start a walk of its own within this one.
  std::vector<xcb_window_t> outer = std::exchange(link.topLevels, topLevels);
  for (xcb_window_t window : topLevels) {
    if (proc(static_cast<Hwnd>(window), param) == 0) {
      break;
    }
  }
  link.topLevels = std::move(outer);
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
    // For a window that is not in the current list of top-levels, find gives end() and only its
    // own subtree is read. Otherwise roots fills up with unread top-levels that come after it: a
    // batch of 4 means this window and up to three more.
    auto at = std::find(link.topLevels.begin(), link.topLevels.end(), top);
    for (auto next = at; next != link.topLevels.end() && roots.size() < batch; ++next) {
      if (*next != top && !link.facts[*next].subtreeKnown) {
        roots.push_back(*next);
      }
    }
    prefetchSubtrees(link, x11_->atoms, roots, SIZE_MAX, Need::Children);
  }
  // Calls back for the children from the topmost down and goes into each before its next sibling.
  // A 0 from proc returns false through every level, which ends the whole walk. The lambda cannot
  // name itself, so it is passed in as self.
  auto visit = [&](auto& self, xcb_window_t window) -> bool {
    // A copy, because proc may change a window and so clear the cache under the loop. factsOf then
    // reads the rest again when the walk comes to it.
    std::vector<xcb_window_t> children =
        factsOf(link, x11_->atoms, window, Reach::Subtree, Need::Children).children;
    for (auto child = children.rbegin(); child != children.rend(); ++child) {
      if (proc(static_cast<Hwnd>(*child), param) == 0 || !self(self, *child)) {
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
auto readDescription(X11Desktop::Shared& shared, Hwnd window, Read read) {
  Link& link = shared.link();
  WalkScope scope(link);
  // read has to return by value: scope may empty the cache on the way out, and the facts go with
  // it.
  return read(factsOf(link, shared.atoms, static_cast<xcb_window_t>(window), Reach::Window,
                      Need::Description));
}

}  // namespace

std::string X11Desktop::getClassName(Hwnd window) {
  if (!isHandle(window)) {
    return {};
  }
  return readDescription(*x11_, window, [](const Facts& facts) { return facts.className; });
}

int32_t X11Desktop::getWindowTextLength(Hwnd window) {
  if (!isHandle(window)) {
    return 0;
  }
  return readDescription(
      *x11_, window, [](const Facts& facts) { return static_cast<int32_t>(facts.caption.size()); });
}

std::string X11Desktop::getWindowText(Hwnd window) {
  if (!isHandle(window)) {
    return {};
  }
  return readDescription(*x11_, window, [](const Facts& facts) { return facts.caption; });
}

// Sends the window with all its properties, waits for the server, and only then records it as the
// calling thread's. Returns 0 and records nothing when the server refuses the window.
Hwnd X11Desktop::createWindow(const WindowSpec& description) {
  Link& link = x11_->link();
  forgetFacts(link);
  xcb_window_t parent =
      isHandle(description.parent) ? static_cast<xcb_window_t>(description.parent) : link.root;
  xcb_window_t window = xcb_generate_id(link.connection);
  xcb_void_cookie_t created =
      xcb_create_window_checked(link.connection, 0, window, parent, 0, 0, 1, 1, 0,
                                XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  std::string wmClass = x11_->program + '\0' + description.className + '\0';
  xcb_icccm_set_wm_class(link.connection, window, static_cast<uint32_t>(wmClass.size()),
                         wmClass.data());
  std::string latin1 = utf8ToLatin1(description.caption);
  xcb_icccm_set_wm_name(link.connection, window, XCB_ATOM_STRING, 8,
                        static_cast<uint32_t>(latin1.size()), latin1.data());
  xcb_ewmh_set_wm_name(&link.ewmh, window, static_cast<uint32_t>(description.caption.size()),
                       description.caption.data());
  if (!isHandle(description.parent) && isHandle(description.owner)) {
    xcb_icccm_set_wm_transient_for(link.connection, window,
                                   static_cast<xcb_window_t>(description.owner));
  }
  xcb_ewmh_set_wm_pid(&link.ewmh, window, static_cast<uint32_t>(getpid()));
  if (xcb_generic_error_t* error = xcb_request_check(link.connection, created)) {
    // The parent is gone; the property writes that followed fail with it, unseen.
    discard(error);
    return 0;
  }
  // The check above covers only the creation; this round trip makes sure that the properties are
  // in place too before the handle is handed out.
  link.sync();
  std::lock_guard guard(x11_->lock);
  // A top-level is recorded with parent 0 rather than the root's id, the same form setParent
  // writes.
  x11_->records[window] =
      x11::Record{std::this_thread::get_id(), isHandle(description.parent) ? parent : 0,
                  description.hidden, nullptr};
  return static_cast<Hwnd>(window);
}

void X11Desktop::destroyWindow(Hwnd window) {
  if (!isHandle(window)) {
    return;
  }
  Link& link = x11_->link();
  forgetFacts(link);
  auto id = static_cast<xcb_window_t>(window);
  xcb_destroy_window(link.connection, id);
  link.sync();
  std::lock_guard guard(x11_->lock);
  // The server destroys the whole subtree by itself, so the records of all descendants must go
  // too. The records come in no useful order, hence the repeated passes: with B under A and C
  // under B, a pass that meets C before B adds only B, the next adds C, and a last one finds
  // nothing and ends the loop.
  std::unordered_set<xcb_window_t> doomed{id};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [candidate, record] : x11_->records) {
      if (doomed.count(record.parent) != 0 && doomed.insert(candidate).second) {
        grew = true;
      }
    }
  }
  for (xcb_window_t gone : doomed) {
    x11_->records.erase(gone);
  }
}

void X11Desktop::setCaption(Hwnd window, std::string_view caption) {
  if (!isHandle(window)) {
    return;
  }
  Link& link = x11_->link();
  forgetFacts(link);
  x11::writeCaption(link, static_cast<xcb_window_t>(window), caption);
}

void X11Desktop::setHidden(Hwnd window, bool hidden) {
  // The windows are never mapped, so hidden is a recorded state only.
  std::lock_guard guard(x11_->lock);
  if (auto found = x11_->records.find(static_cast<xcb_window_t>(window));
      found != x11_->records.end()) {
    found->second.hidden = hidden;
  }
}

void X11Desktop::setParent(Hwnd window, Hwnd parent) {
  if (!isHandle(window)) {
    return;
  }
  Link& link = x11_->link();
  forgetFacts(link);
  auto id = static_cast<xcb_window_t>(window);
  xcb_window_t newParent = isHandle(parent) ? static_cast<xcb_window_t>(parent) : link.root;
  // ReparentWindow puts the window on top of its new siblings.
  xcb_reparent_window(link.connection, id, newParent, 0, 0);
  link.sync();
  std::lock_guard guard(x11_->lock);
  if (auto found = x11_->records.find(id); found != x11_->records.end()) {
    // destroyWindow follows these recorded parents to find descendants, so the record must move
    // along with the window.
    found->second.parent = isHandle(parent) ? newParent : 0;
  }
}

void X11Desktop::setTextHook(Hwnd window, TextHook hook) {
  std::lock_guard guard(x11_->lock);
  auto found = x11_->records.find(static_cast<xcb_window_t>(window));
  if (found == x11_->records.end()) {
    return;
  }
  // A copy handed out by record() shares this object, so a hook that is replaced or removed while
  // such a copy is in use stays alive until the copy is gone.
  found->second.hook = hook ? std::make_shared<TextHook>(std::move(hook)) : nullptr;
}

bool X11Desktop::isWindow(Hwnd window) {
  if (!isHandle(window)) {
    return false;
  }
  Link& link = x11_->link();
  xcb_generic_error_t* error = nullptr;
  // Asks the server each time and bypasses the walk's cache, since the answer has to hold for now.
  // A gone window gives an error and no reply.
  xcb_get_window_attributes_reply_t* reply = xcb_get_window_attributes_reply(
      link.connection,
      xcb_get_window_attributes(link.connection, static_cast<xcb_window_t>(window)), &error);
  discard(error);
  bool exists = reply != nullptr;
  std::free(reply);
  return exists;
}

std::optional<WindowOwner> X11Desktop::windowOwner(Hwnd window) {
  if (!isHandle(window)) {
    return std::nullopt;
  }
  Link& link = x11_->link();
  auto id = static_cast<xcb_window_t>(window);
  // Both requests go out before the first reply is read, and the class reply is collected even
  // when there is no pid, so that none is left behind.
  xcb_get_property_cookie_t pidCookie = xcb_ewmh_get_wm_pid(&link.ewmh, id);
  xcb_get_property_cookie_t classCookie = xcb_icccm_get_wm_class(link.connection, id);
  uint32_t pid = 0;
  xcb_generic_error_t* error = nullptr;
  bool hasPid = xcb_ewmh_get_wm_pid_reply(&link.ewmh, pidCookie, &pid, &error) != 0;
  discard(error);
  std::string program = takeWmClass(link, classCookie, ClassHalf::Instance);
  if (!hasPid) {
    return std::nullopt;
  }
  return WindowOwner{static_cast<int64_t>(pid), std::move(program)};
}

// True means that the name was already held; false means that this call took it. claimLock lets
// one thread at a time through the sequence on the shared anchor.
bool X11Desktop::claimInstance(std::string_view program) {
  std::lock_guard guard(x11_->claimLock);
  xcb_connection_t* anchor = x11_->anchor;
  std::string selection = "_QUORVANE_APP_" + std::string(program);
  xcb_intern_atom_reply_t* interned = xcb_intern_atom_reply(
      anchor,
      xcb_intern_atom(anchor, 0,
                      static_cast<uint16_t>(std::min<std::size_t>(selection.size(), 0xFFFF)),
                      selection.data()),
      nullptr);
  if (interned == nullptr) {
    throw std::runtime_error("X11: lost the connection to display " + x11_->display);
  }
  xcb_atom_t atom = interned->atom;
  std::free(interned);
  // Look and take under a server grab, so two copies started together cannot both see the
  // selection free; the last request's reply proves the grab is over before we answer.
  xcb_grab_server(anchor);
  xcb_get_selection_owner_reply_t* before =
      xcb_get_selection_owner_reply(anchor, xcb_get_selection_owner(anchor, atom), nullptr);
  xcb_window_t previous = before != nullptr ? before->owner : xcb_window_t{XCB_WINDOW_NONE};
  std::free(before);
  if (previous == XCB_WINDOW_NONE) {
    xcb_set_selection_owner(anchor, x11_->anchorWindow, atom, XCB_CURRENT_TIME);
  }
  // The grab holds up every other client of the server, so no return or throw may come between it
  // and this line.
  xcb_ungrab_server(anchor);
  xcb_get_selection_owner_reply_t* after =
      xcb_get_selection_owner_reply(anchor, xcb_get_selection_owner(anchor, atom), nullptr);
  xcb_window_t owner = after != nullptr ? after->owner : xcb_window_t{XCB_WINDOW_NONE};
  std::free(after);
  // On a first claim previous is None and owner is anchorWindow, which gives false. A second claim
  // on this desktop finds anchorWindow as previous and gives true. The owner test also gives true
  // when taking the selection had no effect.
  return previous != XCB_WINDOW_NONE || owner != x11_->anchorWindow;
}

}  // namespace qv::winsys
