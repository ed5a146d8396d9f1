// Plain xcb for the baselines and the filler windows. Nothing here is pipelined on purpose:
// the naive walk sends one query and reads its reply before it sends the next, as a straight
// port of the control's walk onto X would.
#include "bench/raw_x11.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/counters.h"
#include "bench/raw_x11_state.h"
#include "platform/base/utf.h"

namespace qv::bench {
namespace {

// Children of a filler top-level: (class, index of the parent among the five, -1 the top).
struct FillerWindow {
  std::string_view className;
  int parent;
};
// A parent has to come before its children, because addFillers looks up the parent's id while it
// creates the child. Entry 2, BenchButton, hangs under entry 1, BenchPanel, which hangs under
// entry 0. The first entry alone is a valid shape too, and addPlainFillers uses just that.
constexpr std::array<FillerWindow, 5> kFillerShape = {{
    {"BenchFiller", -1},
    {"BenchPanel", 0},
    {"BenchButton", 1},
    {"BenchEdit", 0},
    {"BenchLabel", 0},
}};

// The control's walk, one query at a time.
class NaiveWalk {
 public:
  NaiveWalk(const RawDisplay::State& x, std::string name) : x_(x), name_(std::move(name)) {}

  WalkCost run() {
    std::vector<xcb_window_t> topLevels = x_.children(x_.root);
    // QueryTree lists children from bottom to top, so the reverse order visits the topmost window
    // first. The loop ends as soon as a box is stored.
    for (auto top = topLevels.rbegin(); top != topLevels.rend() && result_.box == 0; ++top) {
      if (parentOf(*top) == 0) {
        enumChildren(*top);
      }
    }
    return result_;
  }

 private:
  struct Described {
    xcb_window_t window = 0;
    std::string className;
    std::string caption;
  };

  // GetParent of a top-level: its WM_TRANSIENT_FOR, or that of the client inside a frame.
  xcb_window_t parentOf(xcb_window_t top) const {
    xcb_window_t parent = 0;
    std::vector<xcb_window_t> children = x_.children(top, &parent);
    if (parent != x_.root) {
      return parent;
    }
    if (auto owner = x_.transientFor(top)) {
      return *owner;
    }
    if (x_.hasWmState(top)) {
      return 0;
    }
    for (auto child = children.rbegin(); child != children.rend(); ++child) {
      const bool client = x_.hasWmState(*child);
      // Read for each child, client or not, so a child without WM_STATE still costs two requests.
      // The topmost child that has WM_STATE decides the answer.
      const auto owner = x_.transientFor(*child);
      if (client) {
        return owner.value_or(0);
      }
    }
    return 0;
  }

  // Depth first, testing each child as a host before descending into it. False means the box was
  // found, and it passes up through every level of the recursion to end the walk.
  bool enumChildren(xcb_window_t parent) {
    ++result_.visited;
    std::vector<xcb_window_t> children = x_.children(parent);
    for (auto child = children.rbegin(); child != children.rend(); ++child) {
      if (!controlHost(*child) || !enumChildren(*child)) {
        return false;
      }
    }
    return true;
  }

  xcb_window_t topChild(xcb_window_t window) const {
    if (window == 0) {
      return 0;
    }
    std::vector<xcb_window_t> children = x_.children(window);
    return children.empty() ? 0 : children.back();
  }

  // DescribeWindow: the caption's length, the class, then the caption itself.
  Described ofKind(xcb_window_t window, std::string_view kind) const {
    if (window == 0) {
      return {};
    }
    const std::size_t length = x_.caption(window).size();
    Described described{window, x_.className(window), {}};
    if (length >= 1 && length <= kLongestReadCaption) {
      described.caption = x_.caption(window);
    }
    // For the kind "Frame" this accepts "ThunderRT6Frame" and "ThunderFrame", and nothing else.
    const bool matches = described.className == "ThunderRT6" + std::string(kind) ||
                         described.className == "Thunder" + std::string(kind);
    return matches ? described : Described{};
  }

  // Follows the topmost child at each step: UserControlDC, Frame with the fixed caption, Frame
  // captioned with the wanted name, TextBox. True means go on walking; false means the box is
  // stored in result_.
  bool controlHost(xcb_window_t window) {
    const Described host = ofKind(window, "UserControlDC");
    if (host.window == 0) {
      return true;
    }
    const Described outer = ofKind(topChild(host.window), "Frame");
    if (outer.caption != kStaticFrameCaption) {
      return true;
    }
    const Described inner = ofKind(topChild(outer.window), "Frame");
    // A name over 64 UTF-8 bytes never matches, since ofKind leaves such captions empty. An empty
    // name also equals the caption of a failed lookup, but the window is then 0 and the box test
    // below turns it away.
    if (inner.caption != name_) {
      return true;
    }
    const Described box = ofKind(topChild(inner.window), "TextBox");
    if (box.window == 0) {
      return true;
    }
    // X ids leave the top three bits clear, so the value fits a signed 32-bit integer.
    result_.box = static_cast<int32_t>(box.window);
    return false;
  }

  const RawDisplay::State& x_;
  std::string name_;
  WalkCost result_;
};

}  // namespace

std::unique_ptr<RawDisplay> RawDisplay::open(const char* display) {
  // State's destructor disconnects, so each throw below also releases the connection.
  auto state = std::make_unique<State>();
  int screenNumber = 0;
  state->connection = xcb_connect(display, &screenNumber);
  // Only the error message needs this: xcb_connect has already looked up DISPLAY itself when given
  // null.
  if (display == nullptr) {
    display = std::getenv("DISPLAY");
  }
  if (xcb_connection_has_error(state->connection) != 0) {
    throw std::runtime_error(std::string("X11: cannot open display ") +
                             (display != nullptr ? display : "(unset)"));
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(state->connection));
  for (int i = 0; i < screenNumber && screens.rem > 0; ++i) {
    xcb_screen_next(&screens);
  }
  state->root = screens.data->root;
  // All names are sent before the first reply is awaited, so eight atoms cost about one round
  // trip. Each atom lands at the index of its name, so kAtomNames and AtomIndex must keep the same
  // order.
  std::array<xcb_intern_atom_cookie_t, kAtomNames.size()> cookies{};
  for (std::size_t i = 0; i < kAtomNames.size(); ++i) {
    cookies[i] = xcb_intern_atom(state->connection, 0, static_cast<uint16_t>(kAtomNames[i].size()),
                                 kAtomNames[i].data());
  }
  for (std::size_t i = 0; i < kAtomNames.size(); ++i) {
    Owned<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(state->connection, cookies[i], nullptr));
    if (!reply) {
      throw std::runtime_error("X11: cannot intern " + std::string(kAtomNames[i]));
    }
    state->atoms[i] = reply->atom;
  }
  return std::unique_ptr<RawDisplay>(new RawDisplay(std::move(state)));
}

RawDisplay::RawDisplay(std::unique_ptr<State> state) : x_(std::move(state)) {}
// Defined here because State is only forward declared in the public header, and unique_ptr needs
// the complete type to delete it.
RawDisplay::~RawDisplay() = default;

void RawDisplay::roundTrip() {
  std::free(
      xcb_get_input_focus_reply(x_->connection, xcb_get_input_focus(x_->connection), nullptr));
}

uint32_t RawDisplay::createMailbox() {
  xcb_window_t window = xcb_generate_id(x_->connection);
  // An InputOnly window must have depth 0 and border 0. It is never mapped, and an event sent to
  // it with an empty mask goes to the connection that created it.
  xcb_create_window(x_->connection, 0, window, x_->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  // The window must exist on the server before its id is handed to another connection.
  roundTrip();
  return window;
}

void RawDisplay::sendPing(uint32_t to, uint32_t answerTo, std::string_view text) {
  if (!text.empty()) {
    // Set before the message is sent, so the receiver finds the text in place. A second text on
    // the same window replaces one not yet taken.
    x_->setText(answerTo, x_->atoms[kText], x_->atoms[kUtf8String], text);
  }
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = to;
  message.type = x_->atoms[kPing];
  message.data.data32[0] = answerTo;
  message.data.data32[1] = text.empty() ? xcb_atom_t{XCB_ATOM_NONE} : x_->atoms[kText];
  xcb_send_event(x_->connection, 0, to, XCB_EVENT_MASK_NO_EVENT,
                 reinterpret_cast<const char*>(&message));
  // No reply is awaited here, so without the flush the message could stay in the output buffer.
  xcb_flush(x_->connection);
}

RawDisplay::Ping RawDisplay::awaitPing() {
  while (Owned<xcb_generic_event_t> event{xcb_wait_for_event(x_->connection)}) {
    // The high bit marks events that came through SendEvent, as pings do, so it is masked off.
    // Other events, and errors with their type 0, are dropped.
    if ((event->response_type & 0x7F) != XCB_CLIENT_MESSAGE) {
      continue;
    }
    const auto& message = *reinterpret_cast<const xcb_client_message_event_t*>(event.get());
    if (message.type == x_->atoms[kPing] && message.format == 32) {
      return {message.data.data32[0], message.data.data32[1]};
    }
  }
  return {};
}

// Returns at the first ping and leaves later ones queued, so a caller can drain them with
// `mayRead` false.
std::optional<RawDisplay::Ping> RawDisplay::nextPing(bool mayRead) {
  // The first look may read the socket; the rest take only what that read brought.
  Owned<xcb_generic_event_t> event{mayRead ? xcb_poll_for_event(x_->connection)
                                           : xcb_poll_for_queued_event(x_->connection)};
  for (; event; event.reset(xcb_poll_for_queued_event(x_->connection))) {
    if ((event->response_type & 0x7F) != XCB_CLIENT_MESSAGE) {
      continue;
    }
    const auto& message = *reinterpret_cast<const xcb_client_message_event_t*>(event.get());
    if (message.type == x_->atoms[kPing] && message.format == 32) {
      return Ping{message.data.data32[0], message.data.data32[1]};
    }
  }
  return std::nullopt;
}

int RawDisplay::descriptor() {
  return xcb_get_file_descriptor(x_->connection);
}

std::size_t RawDisplay::takeText(const Ping& ping) {
  // The bytes are looked at where the reply holds them: a copy would be the bench's own work,
  // no part of the protocol's.
  Owned<xcb_get_property_reply_t> reply(
      xcb_get_property_reply(x_->connection,
                             xcb_get_property(x_->connection, 1, ping.from, ping.property,
                                              x_->atoms[kUtf8String], 0, kPropertyWords),
                             nullptr));
  return State::bytes(reply).size();
}

void RawDisplay::addFillers(int count) {
  x_->addFillers(count, kFillerShape.size());
}

void RawDisplay::addPlainFillers(int count) {
  x_->addFillers(count, 1);
}

// `windowsEach` must not exceed the five entries of kFillerShape. `fillers` keeps counting across
// calls, so two calls of 10 number their captions 0 to 9 and then 10 to 19.
void RawDisplay::State::addFillers(int count, std::size_t windowsEach) {
  const xcb_atom_t utf8 = atoms[kUtf8String];
  for (int n = 0; n < count; ++n, ++fillers) {
    std::array<xcb_window_t, kFillerShape.size()> made{};
    for (std::size_t i = 0; i < windowsEach; ++i) {
      const FillerWindow& shape = kFillerShape[i];
      made[i] = xcb_generate_id(connection);
      xcb_create_window(connection, 0, made[i],
                        shape.parent < 0 ? root : made[static_cast<std::size_t>(shape.parent)], 0,
                        0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
      // WM_CLASS holds two NUL-terminated strings, instance then class; className() reads the
      // second.
      const std::string wmClass =
          std::string("quorvane-bench") + '\0' + std::string(shape.className) + '\0';
      const std::string caption = std::string(shape.className) + " " + std::to_string(fillers);
      setText(made[i], XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, wmClass);
      setText(made[i], XCB_ATOM_WM_NAME, XCB_ATOM_STRING, caption);
      setText(made[i], atoms[kNetWmName], utf8, caption);
    }
  }
  // Waits until the server has handled all the requests above, so a walk on any connection sees
  // the new windows.
  Owned<xcb_get_input_focus_reply_t>(
      xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

// Goes down level by level, sending all queries of a level before reading replies, so the waiting
// grows with depth and not with windows. One full filler adds 1, then 3, then 1. The root is not
// counted, and a window that vanished adds no children.
int64_t RawDisplay::windowCount() {
  int64_t count = 0;
  std::vector<xcb_window_t> level{x_->root};
  while (!level.empty()) {
    std::vector<xcb_query_tree_cookie_t> cookies;
    cookies.reserve(level.size());
    for (xcb_window_t window : level) {
      cookies.push_back(xcb_query_tree(x_->connection, window));
    }
    std::vector<xcb_window_t> next;
    for (xcb_query_tree_cookie_t cookie : cookies) {
      Owned<xcb_query_tree_reply_t> reply(xcb_query_tree_reply(x_->connection, cookie, nullptr));
      if (reply) {
        const xcb_window_t* first = xcb_query_tree_children(reply.get());
        next.insert(next.end(), first, first + xcb_query_tree_children_length(reply.get()));
      }
    }
    count += static_cast<int64_t>(next.size());
    level = std::move(next);
  }
  return count;
}

WalkCost RawDisplay::naiveFind(std::u16string_view name) {
  const uint64_t before = requestsSent();
  WalkCost found = NaiveWalk(*x_, base::toUtf8(name)).run();
  // The counter covers the whole process, so requests sent on other connections during the walk
  // would be included.
  found.requests = static_cast<int64_t>(requestsSent() - before);
  return found;
}

uint64_t requestsSent() {
  return qvbench_counts().requests;
}

uint64_t socketReads() {
  return qvbench_counts().reads;
}

}  // namespace qv::bench
