// The connections: one per thread that uses a desktop (its "link", opened on first use), and no
// other. The link of the thread that created the desktop is the desktop's own as well: it holds
// the instance claims, so it stays open after that thread has ended, until the desktop goes.
// What travels over a link (walks, windows, set-text) is in the other x11_* files.
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <sys/random.h>
#include <unistd.h>
#include <xcb/bigreq.h>
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <utility>

#include "platform/winsys/x11/x11_desktop.h"
#include "platform/winsys/x11/x11_link.h"
#include "platform/winsys/x11/x11_properties.h"

namespace qv::winsys {
namespace {

using x11::Link;

std::atomic<uint64_t> gNextDesktopId{1};

// Links of this thread, by desktop id; closing them at thread exit closes the connections. The
// first link of a desktop is not among them: the desktop holds it.
thread_local std::unordered_map<uint64_t, std::unique_ptr<Link>> tLinks;

// The desktops this thread created, told when the thread ends.
struct FirstThreadOf {
  std::vector<std::weak_ptr<X11Desktop::Shared>> desktops;
  ~FirstThreadOf() {
    for (const auto& desktop : desktops) {
      if (auto shared = desktop.lock()) {
        shared->firstThreadEnded();
      }
    }
  }
};
thread_local FirstThreadOf tFirstThreadOf;

std::string displayName(const char* display) {
  return display != nullptr ? std::string(display) : std::string();
}

std::runtime_error cannotOpen(const std::string& display) {
  return std::runtime_error("X11: cannot open display " + (display.empty() ? "(unset)" : display));
}

// A link's connection, and what xcb-ewmh needs of it. Whether the server takes big requests is
// asked here and read only by the first long text (the first link's by the atoms' first
// answers, which ask for the length behind it).
std::unique_ptr<Link> connectLink(const std::string& display, int* screen) {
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
  auto link = std::make_unique<Link>();
  link->connection = connection;
  link->root = screens.data->root;
  link->ewmhState.connection = connection;
  xcb_prefetch_extension_data(connection, &xcb_big_requests_id);
  *screen = screenNumber;
  return link;
}

// The process ends with its first thread: its connections close with it, and so do its
// windows, without a word from us.
bool isProcessEnding() {
  return gettid() == getpid();
}

}  // namespace

namespace x11 {

Link::~Link() {
  if (auto owner = shared.lock()) {
    owner->forgetThread(std::this_thread::get_id());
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
  // A round trip is what tells a server that has gone from one that has not; it must not
  // end the process on the way.
  SigpipeGuard guard;
  reply(xcb_get_input_focus_reply, connection, xcb_get_input_focus(connection));
}

namespace {

sigset_t onlySigpipe() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  return set;
}

bool sigpipeWaiting() {
  sigset_t waiting;
  return sigpending(&waiting) == 0 && sigismember(&waiting, SIGPIPE) == 1;
}

}  // namespace

SigpipeGuard::SigpipeGuard() {
  const sigset_t pipe = onlySigpipe();
  pthread_sigmask(SIG_BLOCK, &pipe, &previousMask_);
  waitingBefore_ = sigpipeWaiting();
}

SigpipeGuard::~SigpipeGuard() {
  if (!waitingBefore_ && sigpipeWaiting()) {
    const sigset_t pipe = onlySigpipe();
    const timespec now{};
    sigtimedwait(&pipe, nullptr, &now);
  }
  pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
}

void Link::published() {
  if (publishing == Publishing::Prompt) {
    sync();
  }
}

xcb_ewmh_connection_t* Link::ewmh() {
  if (!ewmhFilled) {
    ewmhState.UTF8_STRING = (*atoms)[Atom::Utf8String];
    ewmhState._NET_WM_NAME = (*atoms)[Atom::NetWmName];
    ewmhState._NET_WM_PID = (*atoms)[Atom::NetWmPid];
    ewmhState._NET_SUPPORTING_WM_CHECK = (*atoms)[Atom::NetSupportingWmCheck];
    ewmhFilled = true;
  }
  return &ewmhState;
}

std::size_t Link::chunkBytes() {
  if (maximumChunk == 0) {
    // One request above the server's limit would make xcb close the connection; stay well
    // below it, leaving room for the request header.
    maximumChunk = (std::size_t{xcb_get_maximum_request_length(connection)} - 64) * 4;
  }
  return maximumChunk;
}

}  // namespace x11

uint32_t x11::Serials::next() {
  for (;;) {
    if (used_ + sizeof(uint32_t) > pool_.size()) {
      std::size_t filled = 0;
      while (filled < pool_.size()) {
        ssize_t got = getrandom(pool_.data() + filled, pool_.size() - filled, 0);
        if (got < 0 && errno == EINTR) {
          continue;
        }
        if (got <= 0) {
          throw std::runtime_error(
              std::string("X11: cannot draw a request serial from the system's random source: ") +
              std::strerror(errno));
        }
        filled += static_cast<std::size_t>(got);
      }
      used_ = 0;
    }
    uint32_t serial = 0;
    std::memcpy(&serial, pool_.data() + used_, sizeof serial);
    used_ += sizeof serial;
    if (serial == 0 || recentSet_.count(serial) != 0) {
      continue;
    }
    if (recent_.size() >= x11::kRememberedRequests) {
      recentSet_.erase(recent_.front());
      recent_.pop_front();
    }
    recent_.push_back(serial);
    recentSet_.insert(serial);
    return serial;
  }
}

bool x11::TakenRequests::seen(xcb_window_t replyWindow, uint32_t serial) const {
  return keys_.count(key(replyWindow, serial)) != 0;
}

bool x11::TakenRequests::remember(xcb_window_t replyWindow, uint32_t serial) {
  if (!keys_.insert(key(replyWindow, serial)).second) {
    return false;
  }
  order_.push_back(key(replyWindow, serial));
  const bool newWindow = perWindow_[replyWindow]++ == 0;
  if (order_.size() > kRememberedRequests) {
    drop(order_.front());
    order_.pop_front();
  }
  return newWindow;
}

void x11::TakenRequests::forget(xcb_window_t replyWindow) {
  if (perWindow_.erase(replyWindow) == 0) {
    return;
  }
  std::erase_if(order_, [&](uint64_t entry) {
    if (entry >> 32 != replyWindow) {
      return false;
    }
    keys_.erase(entry);
    return true;
  });
}

void x11::TakenRequests::drop(uint64_t entry) {
  keys_.erase(entry);
  auto window = perWindow_.find(static_cast<xcb_window_t>(entry >> 32));
  if (window != perWindow_.end() && --window->second == 0) {
    perWindow_.erase(window);
  }
}

X11Desktop::Shared::~Shared() = default;

x11::Link& X11Desktop::Shared::link() {
  if (firstThread.load(std::memory_order_acquire) == std::this_thread::get_id()) {
    return *first;
  }
  auto found = tLinks.find(id);
  if (found != tLinks.end()) {
    return *found->second;
  }
  int screen = 0;
  std::unique_ptr<Link> link = connectLink(display, &screen);
  if (link == nullptr) {
    throw cannotOpen(display);
  }
  link->shared = self;
  link->atoms = &atoms;
  return *tLinks.emplace(id, std::move(link)).first->second;
}

void X11Desktop::Shared::dropLink() {
  tLinks.erase(id);
}

void X11Desktop::Shared::firstThreadEnded() {
  const std::thread::id ended = std::this_thread::get_id();
  if (firstThread.load() != ended) {
    return;
  }
  firstThread.store(std::thread::id{});
  if (isProcessEnding()) {
    return;
  }
  Link& link = *first;
  std::vector<xcb_window_t> doomed;
  {
    std::lock_guard guard(lock);
    for (const auto& [window, record] : records) {
      auto parent = records.find(record.parent);
      if (record.thread == ended && (parent == records.end() || parent->second.thread != ended)) {
        doomed.push_back(window);
      }
    }
    std::erase_if(records, [&](const auto& entry) { return entry.second.thread == ended; });
  }
  for (xcb_window_t window : doomed) {
    xcb_destroy_window(link.connection, window);
  }
  if (link.replyWindow != 0) {
    xcb_destroy_window(link.connection, link.replyWindow);
    link.replyWindow = 0;
  }
  // Nobody reads this connection's events any more; stop those of the targets it watched.
  const uint32_t none = XCB_EVENT_MASK_NO_EVENT;
  for (xcb_window_t target : link.watched) {
    xcb_change_window_attributes(link.connection, target, XCB_CW_EVENT_MASK, &none);
  }
  link.watched.clear();
  link.sync();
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
  shared->pid = static_cast<uint32_t>(getpid());
  int screen = 0;
  std::unique_ptr<Link> link = connectLink(shared->display, &screen);
  if (link == nullptr) {
    throw cannotOpen(shared->display);
  }
  // Nothing is waited for here: the atoms' answers come with the first exchange that needs
  // one, which for a send by name is the walk's first.
  shared->atoms.start(link->connection, screen, shared->displayName());
  link->shared = shared;
  link->atoms = &shared->atoms;
  shared->first = std::move(link);
  shared->firstThread.store(std::this_thread::get_id());
  std::erase_if(tFirstThreadOf.desktops, [](const auto& desktop) { return desktop.expired(); });
  tFirstThreadOf.desktops.push_back(shared);
  return std::shared_ptr<X11Desktop>(new X11Desktop(std::move(shared)));
}

X11Desktop::X11Desktop(std::shared_ptr<Shared> shared) : x11_(std::move(shared)) {}

X11Desktop::~X11Desktop() {
  x11_->dropLink();
}

}  // namespace qv::winsys
