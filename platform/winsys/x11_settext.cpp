// The set-text protocol over X11, both sides: the sender's property write, request and
// bounded wait, and the receiver's reading, delivery to the box's hook and answer.
// The receiver's busy rule belongs to the hook's owner; this file only carries the answer.
#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/winsys/x11_desktop.h"
#include "platform/winsys/x11_link.h"

namespace qv::winsys {
namespace {

using x11::Atom;
using x11::Link;
using x11::PendingSend;

constexpr uint32_t kProtocolVersion = 1;

// Wire values of the DONE status word.
uint32_t wireStatus(SetTextStatus status) {
  switch (status) {
    case SetTextStatus::Processed:
      return 0;
    case SetTextStatus::Busy:
      return 1;
    default:
      return 2;
  }
}

SetTextStatus statusFromWire(uint32_t status) {
  switch (status) {
    case 0:
      return SetTextStatus::Processed;
    case 1:
      return SetTextStatus::Busy;
    default:
      return SetTextStatus::Malformed;
  }
}

void sendClientMessage(Link& link, xcb_window_t destination, xcb_atom_t type,
                       const std::array<uint32_t, 5>& data, xcb_void_cookie_t* cookie = nullptr) {
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = destination;
  message.type = type;
  std::copy(data.begin(), data.end(), message.data.data32);
  // An empty event mask delivers the event to the client that created the window.
  xcb_void_cookie_t sent = xcb_send_event(link.connection, 0, destination, XCB_EVENT_MASK_NO_EVENT,
                                          reinterpret_cast<const char*>(&message));
  if (cookie != nullptr) {
    *cookie = sent;
  }
}

void sendDone(X11Desktop::Shared& shared, Link& link, xcb_window_t replyWindow, xcb_window_t box,
              SetTextStatus status, uint32_t serial) {
  sendClientMessage(link, replyWindow, shared.atoms[Atom::SetTextDone],
                    {box, wireStatus(status), serial, 0, 0});
  xcb_flush(link.connection);
}

PendingSend* pendingBySerial(Link& link, uint32_t serial) {
  for (PendingSend* send : link.sends) {
    if (send->serial == serial) {
      return send;
    }
  }
  return nullptr;
}

// Reads the text a request names; empty when the request does not hold up.
std::optional<std::string> readRequestText(X11Desktop::Shared& shared, Link& link,
                                           xcb_window_t replyWindow, xcb_atom_t property,
                                           uint32_t length) {
  // One word more than announced, so a longer property shows up as bytes left over. The
  // property is deleted only when it matches: a request that comes late (its sender gave up)
  // must not take the text of a newer request on the same carrier.
  uint32_t words = length / 4 + 1;
  xcb_generic_error_t* error = nullptr;
  xcb_get_property_reply_t* reply =
      xcb_get_property_reply(link.connection,
                             xcb_get_property(link.connection, 0, replyWindow, property,
                                              shared.atoms[Atom::Utf8String], 0, words),
                             &error);
  std::free(error);
  if (reply == nullptr) {
    return std::nullopt;
  }
  std::optional<std::string> text;
  if (reply->type == shared.atoms[Atom::Utf8String] && reply->format == 8 &&
      reply->bytes_after == 0 &&
      static_cast<uint32_t>(xcb_get_property_value_length(reply)) == length) {
    auto* value = static_cast<const char*>(xcb_get_property_value(reply));
    text.emplace(value, length);
    xcb_delete_property(link.connection, replyWindow, property);
    if (auto nul = text->find('\0'); nul != std::string::npos) {
      text->resize(nul);
    }
  }
  std::free(reply);
  return text;
}

int receiveRequest(X11Desktop::Shared& shared, Link& link,
                   const xcb_client_message_event_t& message) {
  if (message.format != 32) {
    // Without 32-bit words no reply window can be read out of it; drop it unanswered.
    return 0;
  }
  xcb_window_t box = message.window;
  xcb_window_t replyWindow = message.data.data32[0];
  xcb_atom_t property = message.data.data32[1];
  uint32_t serial = message.data.data32[2];
  uint32_t version = message.data.data32[3];
  uint32_t length = message.data.data32[4];
  auto refuse = [&] {
    if (replyWindow != XCB_WINDOW_NONE) {
      sendDone(shared, link, replyWindow, box, SetTextStatus::Malformed, serial);
    }
    return 0;
  };
  // Only our own carriers are read with delete; any other atom could name a property that
  // some other program keeps on the reply window.
  if (version != kProtocolVersion || length > kMaxTextBytes || replyWindow == XCB_WINDOW_NONE ||
      !shared.atoms.isText(property)) {
    return refuse();
  }
  std::optional<x11::Record> record = shared.ownRecord(box);
  if (!record) {
    return refuse();
  }
  std::optional<std::string> text = readRequestText(shared, link, replyWindow, property, length);
  if (!text) {
    return refuse();
  }
  std::weak_ptr<X11Desktop::Shared> weak = shared.self;
  auto answered = std::make_shared<std::atomic<bool>>(false);
  SetTextReply reply = [weak, answered, replyWindow, box, serial](SetTextStatus status) {
    if (answered->exchange(true)) {
      return;
    }
    if (auto owner = weak.lock()) {
      sendDone(*owner, owner->link(), replyWindow, box, status, serial);
    }
  };
  if (record->hook) {
    (*record->hook)(IncomingText{std::move(*text), SetTextOrigin::Foreign, std::move(reply)});
  } else {
    // A window that is not a text box takes the text as its caption, as a plain window does.
    x11::writeCaption(link, box, *text);
    reply(SetTextStatus::Processed);
  }
  return 1;
}

}  // namespace

namespace x11 {

int dispatchEvent(X11Desktop::Shared& shared, Link& link, const xcb_generic_event_t& event) {
  uint8_t type = event.response_type & 0x7F;
  if (type == 0) {
    // Errors of requests whose replies nobody reads. Ours that matter are those of a send
    // whose target is gone; the rest are expected (windows vanish) and dropped quietly.
    const auto& error = reinterpret_cast<const xcb_generic_error_t&>(event);
    for (PendingSend* send : link.sends) {
      if (!send->status && (error.full_sequence == static_cast<uint32_t>(send->sendSequence) ||
                            error.full_sequence == static_cast<uint32_t>(send->selectSequence))) {
        send->status = SetTextStatus::NoWindow;
      }
    }
    return 0;
  }
  if (type == XCB_DESTROY_NOTIFY) {
    const auto& destroyed = reinterpret_cast<const xcb_destroy_notify_event_t&>(event);
    for (PendingSend* send : link.sends) {
      if (!send->status && send->target == destroyed.window) {
        send->status = SetTextStatus::NoWindow;
      }
    }
    return 0;
  }
  if (type != XCB_CLIENT_MESSAGE) {
    return 0;
  }
  const auto& message = reinterpret_cast<const xcb_client_message_event_t&>(event);
  if (message.type == shared.atoms[Atom::SetTextDone]) {
    // A DONE with no send waiting for its serial is late or forged; either way ignored.
    if (message.format == 32 && message.window == link.replyWindow) {
      PendingSend* send = pendingBySerial(link, message.data.data32[2]);
      if (send != nullptr && !send->status && send->target == message.data.data32[0]) {
        send->status = statusFromWire(message.data.data32[1]);
      }
    }
    return 0;
  }
  if (message.type == shared.atoms[Atom::SetText]) {
    return receiveRequest(shared, link, message);
  }
  return 0;
}

}  // namespace x11

SetTextStatus X11Desktop::sendSetText(Hwnd window, std::string_view text) {
  // A NUL ends the text in transit; what follows it is neither sent nor counted.
  text = text.substr(0, text.find('\0'));
  if (text.size() > kMaxTextBytes) {
    return SetTextStatus::TooLong;
  }
  if (window <= 0) {
    return SetTextStatus::NoWindow;
  }
  Link& link = x11_->link();
  auto target = static_cast<xcb_window_t>(window);
  if (std::optional<x11::Record> own = x11_->ownRecord(target)) {
    std::string delivered(text);
    if (own->hook) {
      (*own->hook)(
          IncomingText{std::move(delivered), SetTextOrigin::OwnThread, [](SetTextStatus) {}});
    } else {
      x11::writeCaption(link, target, delivered);
    }
    return SetTextStatus::Processed;
  }
  std::size_t depth = link.sends.size();
  if (depth >= x11::kTextPoolSize) {
    return SetTextStatus::Busy;
  }
  xcb_atom_t property = x11_->atoms.text(depth);
  xcb_atom_t utf8 = x11_->atoms[Atom::Utf8String];
  std::size_t offset = 0;
  do {
    std::size_t chunk = std::min(link.chunkBytes, text.size() - offset);
    xcb_change_property(link.connection, offset == 0 ? XCB_PROP_MODE_REPLACE : XCB_PROP_MODE_APPEND,
                        link.replyWindow, property, utf8, 8, static_cast<uint32_t>(chunk),
                        text.data() + offset);
    offset += chunk;
  } while (offset < text.size());

  PendingSend send;
  send.target = target;
  send.serial = link.nextSerial++;
  if (link.nextSerial == 0) {
    link.nextSerial = 1;
  }
  // Watching the target's destruction turns a peer that dies mid-send into a prompt NoWindow
  // instead of a timeout.
  const uint32_t watch = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  send.selectSequence =
      xcb_change_window_attributes(link.connection, target, XCB_CW_EVENT_MASK, &watch).sequence;
  xcb_void_cookie_t sent{};
  sendClientMessage(link, target, x11_->atoms[Atom::SetText],
                    {link.replyWindow, property, send.serial, kProtocolVersion,
                     static_cast<uint32_t>(text.size())},
                    &sent);
  send.sendSequence = sent.sequence;
  xcb_flush(link.connection);

  link.sends.push_back(&send);
  auto deadline = std::chrono::steady_clock::now() + kSetTextTimeout;
  int descriptor = xcb_get_file_descriptor(link.connection);
  while (!send.status) {
    if (x11::Event event = link.nextEvent()) {
      // Nested deliveries to this thread's boxes run here, before the outer send returns.
      x11::dispatchEvent(*x11_, link, *event);
      continue;
    }
    if (xcb_connection_has_error(link.connection) != 0) {
      send.status = SetTextStatus::NoWindow;
      break;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      send.status = SetTextStatus::Timeout;
      break;
    }
    pollfd readable{descriptor, POLLIN, 0};
    poll(&readable, 1, static_cast<int>(std::min<int64_t>(left.count() + 1, 1000)));
  }
  link.sends.erase(std::find(link.sends.begin(), link.sends.end(), &send));

  bool watchedElsewhere = std::any_of(link.sends.begin(), link.sends.end(),
                                      [&](PendingSend* other) { return other->target == target; });
  if (!watchedElsewhere && *send.status != SetTextStatus::NoWindow) {
    const uint32_t none = XCB_EVENT_MASK_NO_EVENT;
    xcb_change_window_attributes(link.connection, target, XCB_CW_EVENT_MASK, &none);
  }
  if (*send.status != SetTextStatus::Processed && *send.status != SetTextStatus::Busy) {
    // Nobody read the text (or not all of it); take it off the server before a late
    // receiver can read it. The round trip makes sure the server has done so before this
    // thread writes its next text to the same carrier.
    xcb_delete_property(link.connection, link.replyWindow, property);
    std::free(
        xcb_get_input_focus_reply(link.connection, xcb_get_input_focus(link.connection), nullptr));
  }
  // The unselect above may wait in the buffer for the next request: events it would have
  // stopped are ignored anyway, and the common path saves a write.
  return *send.status;
}

int X11Desktop::pump() {
  Link& link = x11_->link();
  int delivered = 0;
  while (x11::Event event = link.nextEvent()) {
    delivered += x11::dispatchEvent(*x11_, link, *event);
  }
  return delivered;
}

void X11Desktop::waitForWork(std::chrono::milliseconds timeout) {
  Link& link = x11_->link();
  if (!link.backlog.empty()) {
    return;
  }
  // Events read while waiting for a reply sit in xcb's queue without waking the poll; look
  // there before blocking.
  if (xcb_generic_event_t* queued = xcb_poll_for_queued_event(link.connection)) {
    link.backlog.emplace_back(queued);
    return;
  }
  if (xcb_connection_has_error(link.connection) != 0) {
    return;
  }
  pollfd readable{xcb_get_file_descriptor(link.connection), POLLIN, 0};
  poll(&readable, 1, static_cast<int>(std::max<int64_t>(0, timeout.count())));
}

int X11Desktop::workDescriptor() {
  return xcb_get_file_descriptor(x11_->link().connection);
}

bool X11Desktop::isSending() {
  return !x11_->link().sends.empty();
}

}  // namespace qv::winsys
