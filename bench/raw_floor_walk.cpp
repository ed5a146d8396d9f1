// The floors that the control's find walk is measured against: the same walk rules, read with
// raw xcb over the whole desktop as one stream of pipelined queries. One reads what a walk that
// looks at every window's caption reads (tree, class and _NET_WM_NAME of each, WM_NAME where
// that is missing), so it is the best such a walk can do; the other makes the requests the
// control's walk makes (tree and class of each window, a caption only where the walk rules
// compare it), so it is the best any walk of the same requests can do.
#include <xcb/xcb.h>

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "bench/raw_x11.h"
#include "bench/raw_x11_state.h"
#include "platform/base/utf.h"

namespace qv::bench {
namespace {

// Enough for 64 characters of four bytes each; anything longer is no caption a walk reads.
constexpr uint32_t kCaptionWords = kLongestReadCaption + 1;
constexpr uint32_t kClassWords = 64;

enum class Kind { Other, Host, Frame, Box };

Kind kindOf(std::string_view wmClass) {
  const std::size_t split = wmClass.find('\0');
  if (split == std::string_view::npos || wmClass.empty() || wmClass.back() != '\0') {
    return Kind::Other;
  }
  std::string_view name = wmClass.substr(split + 1);
  name = name.substr(0, name.find('\0'));
  for (std::string_view prefix : {"ThunderRT6", "Thunder"}) {
    if (!name.starts_with(prefix)) {
      continue;
    }
    const std::string_view kind = name.substr(prefix.size());
    if (kind == "UserControlDC") {
      return Kind::Host;
    }
    if (kind == "Frame") {
      return Kind::Frame;
    }
    if (kind == "TextBox") {
      return Kind::Box;
    }
  }
  return Kind::Other;
}

// Characters of a well-formed UTF-8 text: its lead bytes.
std::size_t characters(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char c : text) {
    count += (c & 0xC0) != 0x80;
  }
  return count;
}

std::string latin1ToUtf8(std::string_view latin1) {
  std::string utf8;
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

enum class Captions { All, Compared };

struct Node {
  xcb_window_t window = 0;
  std::size_t parent = SIZE_MAX;
  std::size_t first = 0;  // children are consecutive nodes, bottom to top
  std::size_t children = 0;
  Kind kind = Kind::Other;
  std::string caption;
  bool described = false;  // its tree and class have come
  bool captionKnown = false;
  bool captionAsked = false;
  xcb_query_tree_cookie_t tree{};
  xcb_get_property_cookie_t wmClass{}, netName{}, wmName{};
};

class PipelinedWalk {
 public:
  PipelinedWalk(const RawDisplay::State& x, std::string name, Captions captions)
      : x_(x), name_(std::move(name)), captions_(captions) {}

  WalkCost run() {
    xcb_connection_t* c = x_.connection;
    Owned<xcb_query_tree_reply_t> root(
        xcb_query_tree_reply(c, xcb_query_tree(c, x_.root), nullptr));
    if (!root) {
      return cost_;
    }
    const xcb_window_t* tops = xcb_query_tree_children(root.get());
    const auto topCount = static_cast<std::size_t>(xcb_query_tree_children_length(root.get()));
    const bool managed = managerRuns();
    std::vector<xcb_get_property_cookie_t> transients, states;
    for (std::size_t i = 0; i < topCount; ++i) {
      nodes_.push_back(nodeOf(tops[i]));
      nodes_.back().tree = xcb_query_tree(c, tops[i]);
      transients.push_back(
          xcb_get_property(c, 0, tops[i], XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1));
      if (managed) {
        states.push_back(
            xcb_get_property(c, 0, tops[i], x_.atoms[kWmState], XCB_GET_PROPERTY_TYPE_ANY, 0, 0));
      }
    }
    std::vector<bool> owned(topCount);
    for (std::size_t i = 0; i < topCount; ++i) {
      std::vector<xcb_window_t> children = takeTree(nodes_[i].tree);
      owned[i] = takeTransient(transients[i]) != 0;
      if (managed && !takePresent(states[i])) {
        // A manager's frame: its client, the topmost child with WM_STATE, decides. Only under a
        // window manager, which the bench does not run; one query at a time is good enough.
        for (auto child = children.rbegin(); child != children.rend(); ++child) {
          if (x_.hasWmState(*child)) {
            owned[i] = x_.transientFor(*child).value_or(0) != 0;
            break;
          }
        }
      }
      addChildren(i, owned[i] ? std::vector<xcb_window_t>{} : children);
    }
    ++cost_.visited;
    readDescendants(topCount);
    if (listing_) {
      std::vector<xcb_window_t> hosts;
      for (std::size_t i = topCount; i-- > 0;) {
        if (!owned[i]) {
          allMatches(i, hosts);
        }
      }
      readOwners(hosts);
      cost_.found = static_cast<int64_t>(hosts.size());
      return cost_;
    }
    for (std::size_t i = topCount; i-- > 0 && cost_.box == 0;) {
      if (!owned[i]) {
        cost_.box = static_cast<int32_t>(firstMatch(i));
      }
    }
    return cost_;
  }

  // A listing takes every box where the walk rules find one, whatever its name, and then
  // the program and process of each host, every query sent before the first reply is read.
  void listAll() { listing_ = true; }

 private:
  bool managerRuns() {
    xcb_connection_t* c = x_.connection;
    auto owner = xcb_get_selection_owner(c, x_.atoms[kWmS0]);
    auto check =
        xcb_get_property(c, 0, x_.root, x_.atoms[kSupportingWmCheck], XCB_ATOM_WINDOW, 0, 1);
    Owned<xcb_get_selection_owner_reply_t> held(xcb_get_selection_owner_reply(c, owner, nullptr));
    const bool present = takePresent(check);
    return present || (held && held->owner != XCB_WINDOW_NONE);
  }

  static Node nodeOf(xcb_window_t window) {
    Node node;
    node.window = window;
    return node;
  }

  std::vector<xcb_window_t> takeTree(xcb_query_tree_cookie_t cookie) {
    Owned<xcb_query_tree_reply_t> reply(xcb_query_tree_reply(x_.connection, cookie, nullptr));
    if (!reply) {
      return {};
    }
    const xcb_window_t* list = xcb_query_tree_children(reply.get());
    return {list, list + xcb_query_tree_children_length(reply.get())};
  }

  Owned<xcb_get_property_reply_t> take(xcb_get_property_cookie_t cookie) {
    return Owned<xcb_get_property_reply_t>(xcb_get_property_reply(x_.connection, cookie, nullptr));
  }

  xcb_window_t takeTransient(xcb_get_property_cookie_t cookie) {
    auto reply = take(cookie);
    if (!reply || reply->type != XCB_ATOM_WINDOW || reply->format != 32 ||
        xcb_get_property_value_length(reply.get()) < 4) {
      return 0;
    }
    return *static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
  }

  bool takePresent(xcb_get_property_cookie_t cookie) {
    auto reply = take(cookie);
    return reply && reply->type != XCB_ATOM_NONE;
  }

  void addChildren(std::size_t parent, const std::vector<xcb_window_t>& children) {
    nodes_[parent].first = nodes_.size();
    nodes_[parent].children = children.size();
    for (xcb_window_t child : children) {
      nodes_.push_back(nodeOf(child));
      nodes_.back().parent = parent;
    }
  }

  // A caption is read only when it is 1 to 64 characters long; anything else reads as empty.
  static std::string readable(std::string caption, bool tooLong) {
    const std::size_t count = characters(caption);
    return tooLong || count < 1 || count > static_cast<std::size_t>(kLongestReadCaption)
               ? std::string()
               : caption;
  }

  // Every window below the unowned top-levels, read as a stream: the next windows' queries
  // go out while the replies to earlier ones come in, a bounded number in flight and written
  // in bunches, so the server never waits for the client to finish a level and no buffer grows
  // with the desktop. A window's children join the end of the stream; a caption query goes out
  // before the next window's, and a missing _NET_WM_NAME sends its WM_NAME query next.
  void readDescendants(std::size_t from) {
    constexpr std::size_t kInFlight = 1024;
    constexpr std::size_t kFlushEvery = 64;
    xcb_connection_t* c = x_.connection;
    enum class Ask { Window, NetName, WmName };
    struct Asked {
      std::size_t node;
      Ask what;
    };
    std::deque<Asked> inFlight;
    std::deque<Asked> captions;
    std::size_t next = from;
    std::size_t unflushed = 0;
    while (next < nodes_.size() || !captions.empty() || !inFlight.empty()) {
      while (inFlight.size() < kInFlight && (next < nodes_.size() || !captions.empty())) {
        if (!captions.empty()) {
          const Asked asked = captions.front();
          captions.pop_front();
          Node& node = nodes_[asked.node];
          if (asked.what == Ask::WmName) {
            node.wmName = xcb_get_property(c, 0, node.window, XCB_ATOM_WM_NAME,
                                           XCB_GET_PROPERTY_TYPE_ANY, 0, kCaptionWords);
          } else {
            node.netName = askNetName(node.window);
          }
          inFlight.push_back(asked);
        } else {
          Node& node = nodes_[next];
          node.tree = xcb_query_tree(c, node.window);
          node.wmClass = xcb_get_property(c, 0, node.window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0,
                                          kClassWords);
          if (captions_ == Captions::All) {
            node.netName = askNetName(node.window);
            node.captionAsked = true;
          }
          inFlight.push_back({next++, Ask::Window});
          ++cost_.visited;
        }
        if (++unflushed == kFlushEvery) {
          xcb_flush(c);
          unflushed = 0;
        }
      }
      const Asked asked = inFlight.front();
      inFlight.pop_front();
      Node& node = nodes_[asked.node];
      if (asked.what == Ask::Window) {
        std::vector<xcb_window_t> children = takeTree(node.tree);
        node.kind = kindOf(RawDisplay::State::bytes(take(node.wmClass)));
        node.described = true;
        if (captions_ == Captions::All) {
          if (!takeNetName(asked.node)) {
            captions.push_back({asked.node, Ask::WmName});
          }
        } else if (compared(asked.node)) {
          nodes_[asked.node].captionAsked = true;
          captions.push_back({asked.node, Ask::NetName});
        }
        addChildren(asked.node, children);
        continue;
      }
      if (asked.what == Ask::NetName) {
        if (!takeNetName(asked.node)) {
          captions.push_back({asked.node, Ask::WmName});
          continue;
        }
      } else if (auto name = take(node.wmName)) {
        std::string raw(RawDisplay::State::bytes(name));
        node.caption = readable(name->type == x_.atoms[kUtf8String] ? raw : latin1ToUtf8(raw),
                                name->bytes_after);
      }
      nodes_[asked.node].captionKnown = true;
      // A frame's topmost child, read before this caption came, may be compared after all.
      const std::size_t top = topChild(asked.node);
      if (captions_ == Captions::Compared && top != SIZE_MAX && nodes_[top].described &&
          compared(top)) {
        nodes_[top].captionAsked = true;
        captions.push_back({top, Ask::NetName});
      }
    }
  }

  xcb_get_property_cookie_t askNetName(xcb_window_t window) {
    return xcb_get_property(x_.connection, 0, window, x_.atoms[kNetWmName], x_.atoms[kUtf8String],
                            0, kCaptionWords);
  }

  // Answers false when the window has no _NET_WM_NAME, whose WM_NAME is then asked for.
  bool takeNetName(std::size_t at) {
    Node& node = nodes_[at];
    auto net = take(node.netName);
    if (!net || net->type != x_.atoms[kUtf8String]) {
      return false;
    }
    node.caption = readable(std::string(RawDisplay::State::bytes(net)), net->bytes_after);
    node.captionKnown = true;
    return true;
  }

  // Whether the walk rules compare this window's caption: the topmost child of a control host
  // when it is a frame, and the frame's topmost child when the first is the static frame and
  // the second a frame too. Asked once the window's class is known; not yet when its parent's
  // caption is still on its way (that caption's answer asks again).
  bool compared(std::size_t at) const {
    const Node& node = nodes_[at];
    if (node.kind != Kind::Frame || node.captionAsked || node.parent == SIZE_MAX ||
        topChild(node.parent) != at) {
      return false;
    }
    const Node& above = nodes_[node.parent];
    if (above.kind == Kind::Host) {
      return true;
    }
    return above.kind == Kind::Frame && above.captionKnown &&
           above.caption == kStaticFrameCaption && isKind(above.parent, Kind::Host) &&
           topChild(above.parent) == node.parent;
  }

  std::size_t topChild(std::size_t node) const {
    return nodes_[node].children == 0 ? SIZE_MAX : nodes_[node].first + nodes_[node].children - 1;
  }

  bool isKind(std::size_t node, Kind kind) const {
    return node != SIZE_MAX && nodes_[node].kind == kind;
  }

  xcb_window_t firstMatch(std::size_t parent) const {
    const Node& node = nodes_[parent];
    for (std::size_t k = node.children; k-- > 0;) {
      const std::size_t child = node.first + k;
      if (isKind(child, Kind::Host)) {
        const std::size_t outer = topChild(child);
        const std::size_t inner = isKind(outer, Kind::Frame) ? topChild(outer) : SIZE_MAX;
        const std::size_t box = isKind(inner, Kind::Frame) ? topChild(inner) : SIZE_MAX;
        if (isKind(box, Kind::Box) && nodes_[outer].caption == kStaticFrameCaption &&
            nodes_[inner].caption == name_) {
          return nodes_[box].window;
        }
      }
      if (xcb_window_t found = firstMatch(child)) {
        return found;
      }
    }
    return 0;
  }

  // The hosts of every box the walk rules find under `parent`, in walk order.
  void allMatches(std::size_t parent, std::vector<xcb_window_t>& hosts) const {
    const Node& node = nodes_[parent];
    for (std::size_t k = node.children; k-- > 0;) {
      const std::size_t child = node.first + k;
      if (isKind(child, Kind::Host)) {
        const std::size_t outer = topChild(child);
        const std::size_t inner = isKind(outer, Kind::Frame) ? topChild(outer) : SIZE_MAX;
        const std::size_t box = isKind(inner, Kind::Frame) ? topChild(inner) : SIZE_MAX;
        if (isKind(box, Kind::Box) && nodes_[outer].caption == kStaticFrameCaption) {
          hosts.push_back(nodes_[child].window);
        }
      }
      allMatches(child, hosts);
    }
  }

  void readOwners(const std::vector<xcb_window_t>& hosts) {
    xcb_connection_t* c = x_.connection;
    std::vector<std::pair<xcb_get_property_cookie_t, xcb_get_property_cookie_t>> asked;
    asked.reserve(hosts.size());
    for (xcb_window_t host : hosts) {
      asked.emplace_back(
          xcb_get_property(c, 0, host, x_.atoms[kNetWmPid], XCB_ATOM_CARDINAL, 0, 1),
          xcb_get_property(c, 0, host, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, kClassWords));
    }
    for (const auto& [pid, wmClass] : asked) {
      take(pid);
      take(wmClass);
    }
  }

  const RawDisplay::State& x_;
  bool listing_ = false;
  std::string name_;
  Captions captions_;
  std::vector<Node> nodes_;
  WalkCost cost_;
};

}  // namespace

WalkCost RawDisplay::pipelinedFind(std::u16string_view name) {
  const uint64_t before = requestsSent();
  WalkCost found = PipelinedWalk(*x_, base::toUtf8(name), Captions::All).run();
  found.requests = static_cast<int64_t>(requestsSent() - before);
  return found;
}

WalkCost RawDisplay::floorList() {
  const uint64_t before = requestsSent();
  PipelinedWalk walk(*x_, {}, Captions::Compared);
  walk.listAll();
  WalkCost found = walk.run();
  found.requests = static_cast<int64_t>(requestsSent() - before);
  return found;
}

WalkCost RawDisplay::equalFind(std::u16string_view name) {
  const uint64_t before = requestsSent();
  WalkCost found = PipelinedWalk(*x_, base::toUtf8(name), Captions::Compared).run();
  found.requests = static_cast<int64_t>(requestsSent() - before);
  return found;
}

}  // namespace qv::bench
