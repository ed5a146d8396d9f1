// What reaches a thread's link and what leaves it: our messages to and from xcb's events, each
// incoming event handed to the sends that wait or to the receiver, and the pump and the wait
// that read them. Neither side of the set-text protocol lives here.
#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstring>
#include <variant>

#include "platform/winsys/x11/x11_desktop.h"
#include "platform/winsys/x11/x11_link.h"
#include "platform/winsys/x11/x11_transport.h"

namespace qv::winsys {
namespace x11 {
namespace {

xcb_atom_t atomOf(const Atoms& atoms, wire::Kind kind) {
  switch (kind) {
    case wire::Kind::Request:
      return atoms[Atom::SetText];
    case wire::Kind::Part:
      return atoms[Atom::SetTextPart];
    case wire::Kind::Withdrawal:
      return atoms[Atom::SetTextWithdraw];
    case wire::Kind::Done:
      return atoms[Atom::SetTextDone];
    case wire::Kind::Taken:
      return atoms[Atom::SetTextTaken];
  }
  return XCB_ATOM_NONE;
}

}  // namespace

std::optional<wire::Message> messageOf(const Atoms& atoms,
                                       const xcb_client_message_event_t& event) {
  for (wire::Kind kind : {wire::Kind::Done, wire::Kind::Taken, wire::Kind::Request,
                          wire::Kind::Part, wire::Kind::Withdrawal}) {
    if (event.type == atomOf(atoms, kind)) {
      wire::Message message{kind, event.format, event.window, {}};
      std::memcpy(message.data.data(), event.data.data8, message.data.size());
      return message;
    }
  }
  return std::nullopt;
}

xcb_void_cookie_t sendMessage(Link& link, const Atoms& atoms, xcb_window_t destination,
                              const wire::Message& message) {
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = message.format;
  event.window = message.window;
  event.type = atomOf(atoms, message.kind);
  std::memcpy(event.data.data8, message.data.data(), message.data.size());
  // An empty event mask delivers the event to the client that created the window.
  return xcb_send_event(link.connection, 0, destination, XCB_EVENT_MASK_NO_EVENT,
                        reinterpret_cast<const char*>(&event));
}

int dispatchEvent(X11Desktop::Shared& shared, Link& link, const xcb_generic_event_t& event) {
  uint8_t type = event.response_type & 0x7F;
  if (type == 0) {
    takeError(link, reinterpret_cast<const xcb_generic_error_t&>(event));
    return 0;
  }
  if (type == XCB_DESTROY_NOTIFY) {
    takeDestroyed(link, reinterpret_cast<const xcb_destroy_notify_event_t&>(event).window);
    return 0;
  }
  if (type == XCB_PROPERTY_NOTIFY) {
    takeCarrierChange(link, event);
    return 0;
  }
  if (type != XCB_CLIENT_MESSAGE) {
    return 0;
  }
  std::optional<wire::Message> message =
      messageOf(shared.atoms, reinterpret_cast<const xcb_client_message_event_t&>(event));
  if (!message) {
    return 0;
  }
  wire::Decoded decoded = wire::decode(*message);
  if (const auto* done = std::get_if<wire::Done>(&decoded)) {
    takeAnswer(link, *done);
    return 0;
  }
  if (const auto* taken = std::get_if<wire::Taken>(&decoded)) {
    takeTaken(link, *taken);
    return 0;
  }
  return receive(shared, link, decoded);
}

}  // namespace x11

int X11Desktop::pump() {
  x11::Link& link = x11_->link();
  // Once the connection is broken nothing will ever arrive; a caller that pumped and waited
  // again would only spin.
  if (xcb_connection_has_error(link.connection) != 0) {
    throw ConnectionLost(x11Place(x11_->displayName()));
  }
  // Due held texts first: answering them may read replies, and the events that come with those
  // wait in xcb's queue, where the loop below takes them. Read after it, they would wait there
  // unseen by a caller that blocks on the descriptor until something else arrives.
  x11::releaseHeld(link);
  int delivered = 0;
  // The socket is read once: what that read brings, and what the replies read while the
  // events are handled bring, is taken from xcb's queue. Reading again until the socket is
  // empty would cost one more system call on every pump; what comes later wakes the poll.
  for (bool mayRead = true;; mayRead = false) {
    x11::Event event = mayRead ? link.nextEvent() : link.queuedEvent();
    if (!event) {
      break;
    }
    delivered += x11::dispatchEvent(*x11_, link, *event);
  }
  if (delivered == 0 && xcb_connection_has_error(link.connection) != 0) {
    throw ConnectionLost(x11Place(x11_->displayName()));
  }
  return delivered;
}

void X11Desktop::waitForWork(std::chrono::milliseconds timeout) {
  x11::Link& link = x11_->link();
  if (!link.backlog.empty()) {
    return;
  }
  if (xcb_connection_has_error(link.connection) != 0) {
    throw ConnectionLost(x11Place(x11_->displayName()));
  }
  // Events read while waiting for a reply sit in xcb's queue without waking the poll; look
  // there before blocking.
  if (xcb_generic_event_t* queued = xcb_poll_for_queued_event(link.connection)) {
    link.backlog.emplace_back(queued);
    return;
  }
  pollfd readable{xcb_get_file_descriptor(link.connection), POLLIN, 0};
  const int64_t wait =
      x11::waitUntilHeldDue(link, std::clamp<int64_t>(timeout.count(), 0, INT32_MAX));
  if (poll(&readable, 1, static_cast<int>(wait)) <= 0) {
    return;
  }
  // A socket whose server went away stays readable for ever; only reading it tells.
  if (xcb_generic_event_t* event = xcb_poll_for_event(link.connection)) {
    link.backlog.emplace_back(event);
    return;
  }
  if (xcb_connection_has_error(link.connection) != 0) {
    throw ConnectionLost(x11Place(x11_->displayName()));
  }
}

WaitHandle X11Desktop::workHandle() {
  return xcb_get_file_descriptor(x11_->link().connection);
}

bool X11Desktop::hungUp() {
  xcb_connection_t* connection = x11_->link().connection;
  if (xcb_connection_has_error(connection) != 0) {
    return true;
  }
  // A server that went away hangs up the socket before anything reads from it.
  pollfd state{xcb_get_file_descriptor(connection), POLLIN, 0};
  return poll(&state, 1, 0) > 0 && (state.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace qv::winsys
