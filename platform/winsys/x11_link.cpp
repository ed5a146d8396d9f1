// The connections: one per thread that uses a desktop (its "link", opened on first use with
// its reply window), and the desktop's own anchor connection that holds the instance claims.
// What travels over a link (walks, windows, set-text) is in the other x11_* files.
#include <errno.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <utility>

#include "platform/winsys/x11_desktop.h"
#include "platform/winsys/x11_link.h"
#include "platform/winsys/x11_properties.h"

namespace qv::winsys {
namespace {

using x11::Link;

std::atomic<uint64_t> gNextDesktopId{1};

// Links of this thread, by desktop id; closing them at thread exit closes the connections.
thread_local std::unordered_map<uint64_t, std::unique_ptr<Link>> tLinks;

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
  if (connection == nullptr || xcb_connection_has_error(connection) != 0) {
    xcb_disconnect(connection);
    return nullptr;
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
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

}  // namespace

namespace x11 {

Link::~Link() {
  if (auto owner = shared.lock()) {
    owner->forgetThread(std::this_thread::get_id());
  }
  if (ewmhReady) {
    xcb_ewmh_connection_wipe(&ewmh);
  }
  xcb_disconnect(connection);
}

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

void Link::sync() {
  std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

}  // namespace x11

X11Desktop::Shared::~Shared() {
  if (anchor != nullptr) {
    xcb_disconnect(anchor);
  }
}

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
  x11::putClass(link->connection, link->replyWindow, program, "QuorvaneReplyWindow");
  xcb_ewmh_set_wm_pid(&link->ewmh, link->replyWindow, static_cast<uint32_t>(getpid()));
  link->sync();
  return *tLinks.emplace(id, std::move(link)).first->second;
}

void X11Desktop::Shared::dropLink() {
  tLinks.erase(id);
}

std::string X11Desktop::Shared::displayName() const {
  if (!display.empty()) {
    return display;
  }
  const char* fromEnvironment = std::getenv("DISPLAY");
  return fromEnvironment != nullptr && *fromEnvironment != '\0' ? fromEnvironment : "(unset)";
}

std::shared_ptr<WindowSystem> X11Desktop::create(const char* display) {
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
  x11::putClass(shared->anchor, shared->anchorWindow, shared->program, "QuorvaneInstanceClaims");
  xcb_flush(shared->anchor);
  return std::shared_ptr<X11Desktop>(new X11Desktop(std::move(shared)));
}

X11Desktop::X11Desktop(std::shared_ptr<Shared> shared) : x11_(std::move(shared)) {}

X11Desktop::~X11Desktop() {
  x11_->dropLink();
}

}  // namespace qv::winsys
