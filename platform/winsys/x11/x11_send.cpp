// The sender's side of set-text: a text's request (inside its messages when it is short, in a
// carrier property otherwise) and the bounded wait for its answer, during which texts for this
// thread's own boxes are still delivered. Reading and answering requests is x11_receive.cpp.
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <vector>

#include "platform/winsys/x11/x11_desktop.h"
#include "platform/winsys/x11/x11_link.h"
#include "platform/winsys/x11/x11_properties.h"
#include "platform/winsys/x11/x11_transport.h"

namespace qv::winsys {
namespace {

using x11::Atom;
using x11::Link;
using x11::PendingSend;
using x11::Reply;
using x11::reply;
namespace wire = x11::wire;

// How many recent targets of a thread's sends keep its watch on their destruction.
constexpr std::size_t kWatchedTargets = 8;

enum class Carry { Property, Inline };

PendingSend* pendingBySerial(Link& link, uint32_t serial) {
  for (PendingSend* send : link.sends) {
    if (send->serial == serial) {
      return send;
    }
  }
  return nullptr;
}

// Watching the target's destruction turns a peer that dies mid-send into a prompt NoWindow
// instead of a timeout. The watch stays on the last few targets, so that sending to the same
// peer again costs no request for it; answers the sequence of the select it sent, or 0.
uint64_t watchTarget(Link& link, xcb_window_t target) {
  auto known = std::find(link.watched.begin(), link.watched.end(), target);
  if (known != link.watched.end()) {
    link.watched.erase(known);
    link.watched.push_back(target);
    return 0;
  }
  const uint32_t watch = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  uint64_t sequence =
      xcb_change_window_attributes(link.connection, target, XCB_CW_EVENT_MASK, &watch).sequence;
  if (link.watched.size() >= kWatchedTargets) {
    // The oldest that no send of this thread waits on; events it lets through until the
    // unselect arrives are ignored anyway.
    auto oldest = std::find_if(link.watched.begin(), link.watched.end(), [&](xcb_window_t window) {
      return std::none_of(link.sends.begin(), link.sends.end(),
                          [&](const PendingSend* send) { return send->target == window; });
    });
    if (oldest != link.watched.end()) {
      const uint32_t none = XCB_EVENT_MASK_NO_EVENT;
      xcb_change_window_attributes(link.connection, *oldest, XCB_CW_EVENT_MASK, &none);
      link.watched.erase(oldest);
    }
  }
  link.watched.push_back(target);
  return sequence;
}

// The thread's reply window, made with its first request: the server makes it before it passes
// the request on, so the answer always finds it. A thread that never sends has none.
xcb_window_t replyWindowOf(X11Desktop::Shared& shared, Link& link) {
  if (link.replyWindow == 0) {
    link.replyWindow = xcb_generate_id(link.connection);
    // A carrier's deletion is how its receiver says that it took the text.
    const uint32_t propertyChanges = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(link.connection, 0, link.replyWindow, link.root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                      &propertyChanges);
    x11::putClass(link.connection, link.replyWindow, shared.program, "QuorvaneReplyWindow");
    xcb_ewmh_set_wm_pid(link.ewmh(), link.replyWindow, shared.pid);
  }
  return link.replyWindow;
}

// Runs what has reached this thread already: an answer, a TAKEN or a carrier's deletion that
// the server sent before it handled this thread's last request.
void takeWhatCame(X11Desktop::Shared& shared, Link& link) {
  while (x11::Event event = link.queuedEvent()) {
    x11::dispatchEvent(shared, link, *event);
  }
}

// The sender's bound has passed without an answer. A text its receiver has taken is answered
// Accepted: it is handled, or will be, so withdrawing it would be a lie. One never taken is
// withdrawn so that no receiver can take it later, and answered Timeout. Which of the two it is
// the server's order decides: a property text is taken back with one request that reads and
// deletes its carrier (as the receiver takes it); an inline text is withdrawn behind it, and a
// TAKEN that the server passed on before the withdrawal still counts.
SetTextStatus atTheBound(X11Desktop::Shared& shared, Link& link, PendingSend& send,
                         std::size_t length) {
  if (!send.taken && send.carrier != XCB_ATOM_NONE) {
    const xcb_atom_t stamped = shared.atoms[Atom::StampedText];
    const auto words = static_cast<uint32_t>((length + wire::kStampBytes) / 4 + 1);
    xcb_get_property_cookie_t cookie =
        xcb_get_property(link.connection, 1, link.replyWindow, send.carrier, stamped, 0, words);
    send.takeBackSequence = cookie.sequence;
    Reply<xcb_get_property_reply_t> carrier =
        reply(xcb_get_property_reply, link.connection, cookie);
    const bool tookBack = carrier && carrier->type == stamped;
    if (tookBack && carrier->bytes_after != 0) {
      // Someone made it longer than it was; it is not for any receiver either way.
      xcb_delete_property(link.connection, link.replyWindow, send.carrier);
    }
    // The copy is as long as the text; it goes before what came is read.
    carrier.reset();
    takeWhatCame(shared, link);
    if (!tookBack) {
      // Gone before this sender took it back: its receiver has it.
      send.taken = true;
    }
  } else if (!send.taken) {
    // The text may already sit in the receiver's queue; tell it, behind the text, that
    // nobody waits for it any more.
    x11::sendMessage(link, shared.atoms, send.target,
                     wire::encode(wire::Withdrawal{send.target, link.replyWindow, send.serial}));
    // Only once the server has handled the withdrawal may this return: a receiver that
    // resumes after it finds the withdrawal queued behind its text.
    link.sync();
    takeWhatCame(shared, link);
  }
  if (xcb_connection_has_error(link.connection) != 0) {
    return SetTextStatus::Disconnected;
  }
  if (send.status) {
    return *send.status;
  }
  return send.taken ? SetTextStatus::Accepted : SetTextStatus::Timeout;
}

// One request and the wait for its answer, until `deadline` at the latest.
SetTextStatus request(X11Desktop::Shared& shared, Link& link, xcb_window_t target,
                      std::string_view text, Carry carry,
                      std::chrono::steady_clock::time_point deadline) {
  PendingSend send;
  // The text and its request go out before the wait; a server gone by then is told by the
  // wait, not by a signal.
  std::optional<x11::SigpipeGuard> writing(std::in_place);
  replyWindowOf(shared, link);
  send.target = target;
  send.serial = link.serials.next();
  xcb_atom_t property = XCB_ATOM_NONE;
  if (carry == Carry::Property) {
    // The serial first, then the text: a receiver that reads the carrier for another request
    // of this sender sees that it is not its own.
    property = shared.atoms.text(link.sends.size());
    xcb_atom_t stamped = shared.atoms[Atom::StampedText];
    const std::array<uint8_t, wire::kStampBytes> stamp = wire::stampOf(send.serial);
    send.writeSequence =
        xcb_change_property(link.connection, XCB_PROP_MODE_REPLACE, link.replyWindow, property,
                            stamped, 8, wire::kStampBytes, stamp.data())
            .sequence;
    const std::size_t chunkBytes = link.chunkBytes();
    for (std::size_t offset = 0; offset < text.size(); offset += chunkBytes) {
      std::size_t chunk = std::min(chunkBytes, text.size() - offset);
      send.writeSequence =
          xcb_change_property(link.connection, XCB_PROP_MODE_APPEND, link.replyWindow, property,
                              stamped, 8, static_cast<uint32_t>(chunk), text.data() + offset)
              .sequence;
    }
    send.carrier = property;
  }
  send.selectSequence = watchTarget(link, target);
  xcb_void_cookie_t sent{};
  if (carry == Carry::Inline) {
    const std::vector<wire::Message> messages =
        wire::encodeInline(target, link.replyWindow, send.serial, text);
    sent = x11::sendMessage(link, shared.atoms, target, messages.front());
    // The parts follow the request in the same write. A part that fails (the target is
    // gone) fails after the request did, whose error already ends the wait.
    for (auto part = messages.begin() + 1; part != messages.end(); ++part) {
      x11::sendMessage(link, shared.atoms, target, *part);
    }
  } else {
    sent = x11::sendMessage(link, shared.atoms, target,
                            wire::encode(wire::PropertyRequest{
                                target, link.replyWindow, property, send.serial,
                                wire::kPropertyVersion, static_cast<uint32_t>(text.size())}));
  }
  send.sendSequence = sent.sequence;
  xcb_flush(link.connection);
  writing.reset();

  link.sends.push_back(&send);
  // A hook run by a nested delivery may throw; the wait must not stay listed behind it.
  struct Unlist {
    Link& link;
    PendingSend* send;
    ~Unlist() { std::erase(link.sends, send); }
  } unlist{link, &send};
  int descriptor = xcb_get_file_descriptor(link.connection);
  // The socket is read only after poll said so (or gave up): right after the write nothing
  // can be there yet, and an empty read costs a system call.
  bool mayRead = false;
  while (!send.status) {
    // Whoever waits on a text this thread holds must not wait longer for this send.
    x11::releaseHeld(link);
    if (x11::Event event = mayRead ? link.nextEvent() : link.queuedEvent()) {
      mayRead = false;
      // Nested deliveries to this thread's boxes run here, before the outer send returns.
      x11::dispatchEvent(shared, link, *event);
      continue;
    }
    if (xcb_connection_has_error(link.connection) != 0) {
      send.status = SetTextStatus::Disconnected;
      break;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      break;
    }
    pollfd readable{descriptor, POLLIN, 0};
    poll(&readable, 1,
         static_cast<int>(x11::waitUntilHeldDue(link, std::min<int64_t>(left.count() + 1, 1000))));
    mayRead = true;
  }
  if (!send.status) {
    return atTheBound(shared, link, send, text.size());
  }
  if (*send.status == SetTextStatus::NoWindow) {
    // A server that shuts down destroys every window before it closes the connection; one
    // round trip tells a peer that went away from a server that did.
    link.sync();
    if (xcb_connection_has_error(link.connection) != 0) {
      send.status = SetTextStatus::Disconnected;
    }
  }
  if (*send.status == SetTextStatus::Disconnected) {
    // Nothing more reaches the server; withdrawing or waiting for it would be in vain.
    return *send.status;
  }
  if (*send.status == SetTextStatus::NoWindow) {
    // Its selection went with it.
    std::erase(link.watched, target);
  }
  const bool unanswered = *send.status != SetTextStatus::Processed &&
                          *send.status != SetTextStatus::Busy &&
                          *send.status != SetTextStatus::Accepted;
  if (unanswered && carry == Carry::Property) {
    // Refused, or its receiver is gone: take the text off the server before anybody else
    // reads it. (The next text on the same carrier carries its own serial, which the old
    // request does not match.)
    xcb_delete_property(link.connection, link.replyWindow, property);
    link.sync();
  }
  return *send.status;
}

}  // namespace

SetTextStatus X11Desktop::sendSetText(Hwnd window, std::string_view text) {
  // A NUL ends the text in transit; what follows it is neither sent nor counted.
  return X11Desktop::sendCheckedText(window, text.substr(0, text.find('\0')));
}

SetTextStatus X11Desktop::sendCheckedText(Hwnd window, std::string_view text) {
  if (text.size() > kMaxTextBytes) {
    return SetTextStatus::TooLong;
  }
  if (window <= 0) {
    return SetTextStatus::NoWindow;
  }
  Link& link = x11_->link();
  if (xcb_connection_has_error(link.connection) != 0) {
    return SetTextStatus::Disconnected;
  }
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
  if (link.sends.size() >= x11::kTextPoolSize) {
    return SetTextStatus::Busy;
  }
  auto deadline = setTextDeadline();
  if (text.size() > wire::kInlineTextBytes) {
    return request(*x11_, link, target, text, Carry::Property, deadline);
  }
  return request(*x11_, link, target, text, Carry::Inline, deadline);
}

bool X11Desktop::isSending() {
  return !x11_->link().sends.empty();
}

namespace x11 {

void takeAnswer(Link& link, const wire::Done& done) {
  // A DONE with no send waiting for its serial is late or forged; either way ignored.
  if (done.replyWindow != link.replyWindow) {
    return;
  }
  PendingSend* send = pendingBySerial(link, done.serial);
  if (send == nullptr || send->status || send->target != done.box) {
    return;
  }
  // Any client can read a carrier's stamp, and so the serial; but a receiver that has the text
  // has deleted the carrier before it answers. While the carrier is there, an answer that says
  // the text was handled is somebody else's.
  const bool handled =
      done.status == SetTextStatus::Processed || done.status == SetTextStatus::Accepted;
  if (handled && send->carrier != XCB_ATOM_NONE && !send->taken) {
    return;
  }
  send->status = done.status;
}

void takeTaken(Link& link, const wire::Taken& taken) {
  if (taken.replyWindow != link.replyWindow) {
    return;
  }
  PendingSend* send = pendingBySerial(link, taken.serial);
  if (send != nullptr && send->target == taken.box && send->carrier == XCB_ATOM_NONE) {
    send->taken = true;
  }
}

void takeCarrierChange(Link& link, const xcb_generic_event_t& event) {
  const auto& change = reinterpret_cast<const xcb_property_notify_event_t&>(event);
  if (change.window != link.replyWindow || change.state != XCB_PROPERTY_DELETE) {
    return;
  }
  // The event carries the sequence of this thread's last request that the server had handled
  // when the carrier went: from the send's last write on, and before its own take-back, the
  // deletion was someone else's.
  auto since = [&](uint64_t sequence) {
    return static_cast<int32_t>(event.full_sequence - static_cast<uint32_t>(sequence)) >= 0;
  };
  for (PendingSend* send : link.sends) {
    if (send->carrier == change.atom && since(send->writeSequence) &&
        (send->takeBackSequence == 0 || !since(send->takeBackSequence))) {
      send->taken = true;
    }
  }
}

// Errors of requests whose replies nobody reads. Ours that matter are those of a send whose
// target is gone; the rest are expected (windows vanish) and dropped quietly.
void takeError(Link& link, const xcb_generic_error_t& error) {
  for (PendingSend* send : link.sends) {
    if (!send->status && (error.full_sequence == static_cast<uint32_t>(send->sendSequence) ||
                          error.full_sequence == static_cast<uint32_t>(send->selectSequence))) {
      send->status = SetTextStatus::NoWindow;
    }
  }
}

void takeDestroyed(Link& link, xcb_window_t window) {
  std::erase(link.watched, window);
  link.takenRequests.forget(window);
  for (PendingSend* send : link.sends) {
    if (!send->status && send->target == window) {
      send->status = SetTextStatus::NoWindow;
    }
  }
}

}  // namespace x11

}  // namespace qv::winsys
