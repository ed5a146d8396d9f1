// The set-text protocol over X11, both sides: the sender's request (a short text inside its
// messages, a longer one in a property) and bounded wait, and the receiver's reading,
// delivery to the box's hook and answer.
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
#include "platform/winsys/x11_properties.h"

namespace qv::winsys {
namespace {

using x11::Atom;
using x11::Link;
using x11::PendingSend;

// The version names the form of the request: the text in a property, or inside the request
// and the parts that follow it. A property of version 3 begins with the serial of the request
// it belongs to, so a request that comes late never takes a later text of its sender; version
// 1 (without it) is still read for senders that came before.
constexpr uint32_t kUnstampedPropertyVersion = 1;
constexpr uint32_t kInlineVersion = 2;
constexpr uint32_t kPropertyVersion = 3;
constexpr std::size_t kStampBytes = 4;

// An inline request is of format 8, so that the first bytes of its text fit beside its fields:
// the reply window and the serial as little-endian words (the server swaps no bytes of format
// 8 for a client of the other byte order), the version, the length, then the text.
constexpr std::size_t kHeadReplyWindow = 0;
constexpr std::size_t kHeadSerial = 4;
constexpr std::size_t kHeadVersion = 8;
constexpr std::size_t kHeadLength = 9;
constexpr std::size_t kHeadText = 10;
constexpr std::size_t kHeadTextBytes = 20 - kHeadText;

void putWord(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    at[i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

uint32_t getWord(const uint8_t* at) {
  return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

enum class Carry { Property, Inline };

// Wire values of the DONE status word.
uint32_t wireStatus(SetTextStatus status) {
  switch (status) {
    case SetTextStatus::Processed:
      return 0;
    case SetTextStatus::Busy:
      return 1;
    case SetTextStatus::Accepted:
      return 3;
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
    case 2:
      return SetTextStatus::Malformed;
    default:
      // A status this sender does not know still comes from a receiver that read the
      // request; sending the text again could deliver it twice.
      return SetTextStatus::Accepted;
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

// One slice of an inline text. Its window field names the sender's reply window, which is what
// ties it to its request.
void sendPart(Link& link, xcb_window_t destination, xcb_atom_t type, std::string_view bytes) {
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 8;
  message.window = link.replyWindow;
  message.type = type;
  std::copy(bytes.begin(), bytes.end(), message.data.data8);
  xcb_send_event(link.connection, 0, destination, XCB_EVENT_MASK_NO_EVENT,
                 reinterpret_cast<const char*>(&message));
}

// The request of an inline text, with as much of the text as fits beside its fields.
xcb_void_cookie_t sendInlineRequest(Link& link, xcb_window_t destination, xcb_atom_t type,
                                    uint32_t serial, std::string_view text) {
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 8;
  message.window = destination;
  message.type = type;
  uint8_t* head = message.data.data8;
  putWord(head + kHeadReplyWindow, link.replyWindow);
  putWord(head + kHeadSerial, serial);
  head[kHeadVersion] = kInlineVersion;
  head[kHeadLength] = static_cast<uint8_t>(text.size());
  std::string_view first = text.substr(0, kHeadTextBytes);
  std::copy(first.begin(), first.end(), head + kHeadText);
  return xcb_send_event(link.connection, 0, destination, XCB_EVENT_MASK_NO_EVENT,
                        reinterpret_cast<const char*>(&message));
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

// Reads the text a property request names; empty when the request does not hold up. A
// stamped carrier must carry this request's serial.
std::optional<std::string> readRequestText(X11Desktop::Shared& shared, Link& link,
                                           xcb_window_t replyWindow, xcb_atom_t property,
                                           uint32_t length, std::optional<uint32_t> stamp) {
  const std::size_t head = stamp ? kStampBytes : 0;
  const xcb_atom_t type = stamp ? shared.atoms[Atom::StampedText] : shared.atoms[Atom::Utf8String];
  // One word more than announced, so a longer property shows up as bytes left over. The
  // property is deleted only when it matches: a request that comes late (its sender gave up)
  // must not take the text of a newer request on the same carrier.
  auto words = static_cast<uint32_t>((length + head) / 4 + 1);
  xcb_generic_error_t* error = nullptr;
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      link.connection, xcb_get_property(link.connection, 0, replyWindow, property, type, 0, words),
      &error);
  std::free(error);
  if (reply == nullptr) {
    return std::nullopt;
  }
  std::optional<std::string> text;
  auto* value = static_cast<const uint8_t*>(xcb_get_property_value(reply));
  if (reply->type == type && reply->format == 8 && reply->bytes_after == 0 &&
      static_cast<std::size_t>(xcb_get_property_value_length(reply)) == length + head &&
      (!stamp || getWord(value) == *stamp)) {
    text.emplace(reinterpret_cast<const char*>(value + head), length);
    xcb_delete_property(link.connection, replyWindow, property);
    if (auto nul = text->find('\0'); nul != std::string::npos) {
      text->resize(nul);
    }
  }
  std::free(reply);
  return text;
}

// Only a text box of this thread takes a text from elsewhere. Any other window of ours (a
// frame, a control's host, a top-level) refuses it: a caption written from outside could
// rename a control or take it out of every walk.
bool isOwnBox(X11Desktop::Shared& shared, xcb_window_t window) {
  std::optional<x11::Record> record = shared.ownRecord(window);
  return record && record->hook;
}

// Hands a text that arrived whole to its box, which answers through the reply it is given.
int deliver(X11Desktop::Shared& shared, Link& link, xcb_window_t box, xcb_window_t replyWindow,
            uint32_t serial, std::string text) {
  std::optional<x11::Record> record = shared.ownRecord(box);
  if (!record || !record->hook) {
    sendDone(shared, link, replyWindow, box, SetTextStatus::Malformed, serial);
    return 0;
  }
  if (auto nul = text.find('\0'); nul != std::string::npos) {
    text.resize(nul);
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
  auto hold = [weak, answered, reply] {
    if (auto owner = weak.lock()) {
      owner->link().held.push_back(
          {std::chrono::steady_clock::now() + kHoldLimit, answered, reply});
    }
  };
  (*record->hook)(IncomingText{std::move(text), SetTextOrigin::Foreign, std::move(reply), hold});
  return 1;
}

bool isWithdrawal(X11Desktop::Shared& shared, const xcb_generic_event_t& event,
                  xcb_window_t replyWindow, uint32_t serial) {
  if ((event.response_type & 0x7F) != XCB_CLIENT_MESSAGE) {
    return false;
  }
  const auto& message = reinterpret_cast<const xcb_client_message_event_t&>(event);
  return message.type == shared.atoms[Atom::SetTextWithdraw] && message.format == 32 &&
         message.data.data32[0] == replyWindow && message.data.data32[2] == serial;
}

// Whether the sender of a finished inline text gave up on it. It says so behind the text, so
// a receiver that was held up finds the withdrawal among what has reached it meanwhile.
bool withdrawn(X11Desktop::Shared& shared, Link& link, xcb_window_t replyWindow, uint32_t serial) {
  // Bounded, so a client that floods this one cannot keep it reading ahead for ever.
  constexpr std::size_t kLookahead = 4096;
  while (link.backlog.size() < kLookahead) {
    xcb_generic_event_t* event = xcb_poll_for_event(link.connection);
    if (event == nullptr) {
      break;
    }
    link.backlog.emplace_back(event);
  }
  return std::any_of(link.backlog.begin(), link.backlog.end(), [&](const x11::Event& event) {
    return isWithdrawal(shared, *event, replyWindow, serial);
  });
}

// Collecting inline texts never holds more than a few of them: a new one beyond the bound
// ends the oldest.
void makeRoomForAnother(X11Desktop::Shared& shared, Link& link) {
  if (link.inlineTexts.size() >= x11::kInlineAssemblies) {
    const x11::InlineText& oldest = link.inlineTexts.front();
    sendDone(shared, link, oldest.replyWindow, oldest.box, SetTextStatus::Malformed, oldest.serial);
    link.inlineTexts.pop_front();
  }
}

// Delivers an inline text that has all its bytes, unless its sender has given up on it.
int finishInline(X11Desktop::Shared& shared, Link& link, x11::InlineText whole) {
  if (withdrawn(shared, link, whole.replyWindow, whole.serial)) {
    // Answered as a withdrawn property is: the sender ignores it, having stopped waiting.
    sendDone(shared, link, whole.replyWindow, whole.box, SetTextStatus::Malformed, whole.serial);
    return 0;
  }
  return deliver(shared, link, whole.box, whole.replyWindow, whole.serial, std::move(whole.bytes));
}

// An inline request: the text's first bytes are inside it, the rest follows in parts.
int receiveInlineRequest(X11Desktop::Shared& shared, Link& link,
                         const xcb_client_message_event_t& message) {
  const uint8_t* head = message.data.data8;
  x11::InlineText text;
  text.box = message.window;
  text.replyWindow = getWord(head + kHeadReplyWindow);
  text.serial = getWord(head + kHeadSerial);
  text.length = head[kHeadLength];
  if (text.replyWindow == XCB_WINDOW_NONE) {
    return 0;
  }
  if (head[kHeadVersion] != kInlineVersion || text.length > x11::kInlineTextBytes ||
      !isOwnBox(shared, text.box)) {
    sendDone(shared, link, text.replyWindow, text.box, SetTextStatus::Malformed, text.serial);
    return 0;
  }
  auto unfinished = std::find_if(
      link.inlineTexts.begin(), link.inlineTexts.end(),
      [&](const x11::InlineText& other) { return other.replyWindow == text.replyWindow; });
  if (unfinished != link.inlineTexts.end()) {
    // A sender finishes one text before it starts the next; the older one is broken.
    sendDone(shared, link, unfinished->replyWindow, unfinished->box, SetTextStatus::Malformed,
             unfinished->serial);
    link.inlineTexts.erase(unfinished);
  }
  text.bytes.reserve(text.length);
  text.bytes.append(reinterpret_cast<const char*>(head + kHeadText),
                    std::min<std::size_t>(kHeadTextBytes, text.length));
  if (text.bytes.size() == text.length) {
    return finishInline(shared, link, std::move(text));
  }
  makeRoomForAnother(shared, link);
  link.inlineTexts.push_back(std::move(text));
  return 0;
}

void receiveWithdrawal(Link& link, const xcb_client_message_event_t& message) {
  if (message.format != 32) {
    return;
  }
  std::erase_if(link.inlineTexts, [&](const x11::InlineText& text) {
    return text.replyWindow == message.data.data32[0] && text.serial == message.data.data32[2];
  });
}

int receivePart(X11Desktop::Shared& shared, Link& link, const xcb_client_message_event_t& message) {
  auto text = std::find_if(
      link.inlineTexts.begin(), link.inlineTexts.end(),
      [&](const x11::InlineText& waiting) { return waiting.replyWindow == message.window; });
  // A part that belongs to no request under way is stray; it has nobody to be answered to.
  if (message.format != 8 || text == link.inlineTexts.end()) {
    return 0;
  }
  std::size_t take = std::min(x11::kInlinePartBytes, text->length - text->bytes.size());
  text->bytes.append(reinterpret_cast<const char*>(message.data.data8), take);
  if (text->bytes.size() < text->length) {
    return 0;
  }
  x11::InlineText whole = std::move(*text);
  link.inlineTexts.erase(text);
  return finishInline(shared, link, std::move(whole));
}

int receiveRequest(X11Desktop::Shared& shared, Link& link,
                   const xcb_client_message_event_t& message) {
  if (message.format == 8) {
    return receiveInlineRequest(shared, link, message);
  }
  if (message.format != 32) {
    // No reply window can be read out of it; drop it unanswered.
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
  if (replyWindow == XCB_WINDOW_NONE || !isOwnBox(shared, box)) {
    return refuse();
  }
  // Only our own carriers are read with delete; any other atom could name a property that
  // some other program keeps on the reply window.
  if ((version != kPropertyVersion && version != kUnstampedPropertyVersion) ||
      length > kMaxTextBytes || !shared.atoms.isText(property)) {
    return refuse();
  }
  std::optional<std::string> text =
      readRequestText(shared, link, replyWindow, property, length,
                      version == kPropertyVersion ? std::optional<uint32_t>(serial) : std::nullopt);
  if (!text) {
    return refuse();
  }
  return deliver(shared, link, box, replyWindow, serial, std::move(*text));
}

// Answers Accepted for every held text that is due, and forgets those the box answered.
void releaseHeld(Link& link) {
  if (link.held.empty()) {
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  std::vector<SetTextReply> due;
  std::erase_if(link.held, [&](x11::HeldText& held) {
    if (held.answered->load()) {
      return true;
    }
    if (held.due <= now) {
      due.push_back(std::move(held.reply));
      return true;
    }
    return false;
  });
  for (SetTextReply& reply : due) {
    reply(SetTextStatus::Accepted);
  }
}

std::optional<std::chrono::steady_clock::time_point> nextHeldDue(Link& link) {
  std::optional<std::chrono::steady_clock::time_point> next;
  for (const x11::HeldText& held : link.held) {
    if (!held.answered->load() && (!next || held.due < *next)) {
      next = held.due;
    }
  }
  return next;
}

// The longest a wait may last, from `wanted`, so that no held text is answered late.
int64_t waitUntilHeldDue(Link& link, int64_t wanted) {
  if (auto due = nextHeldDue(link)) {
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*due - std::chrono::steady_clock::now());
    return std::clamp<int64_t>(left.count(), 0, wanted);
  }
  return wanted;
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
    std::erase(link.watched, destroyed.window);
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
  if (message.type == shared.atoms[Atom::SetTextPart]) {
    return receivePart(shared, link, message);
  }
  if (message.type == shared.atoms[Atom::SetTextWithdraw]) {
    receiveWithdrawal(link, message);
  }
  return 0;
}

}  // namespace x11

namespace {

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
  if (link.watched.size() >= x11::kWatchedTargets) {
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

// One request and the wait for its answer, until `deadline` at the latest.
SetTextStatus request(X11Desktop::Shared& shared, Link& link, xcb_window_t target,
                      std::string_view text, Carry carry,
                      std::chrono::steady_clock::time_point deadline) {
  PendingSend send;
  send.target = target;
  send.serial = link.nextSerial++;
  if (link.nextSerial == 0) {
    link.nextSerial = 1;
  }
  xcb_atom_t property = XCB_ATOM_NONE;
  if (carry == Carry::Property) {
    // The serial first, then the text: a receiver that reads the carrier for another request
    // of this sender sees that it is not its own.
    property = shared.atoms.text(link.sends.size());
    xcb_atom_t stamped = shared.atoms[Atom::StampedText];
    std::array<uint8_t, kStampBytes> stamp{};
    putWord(stamp.data(), send.serial);
    xcb_change_property(link.connection, XCB_PROP_MODE_REPLACE, link.replyWindow, property, stamped,
                        8, kStampBytes, stamp.data());
    for (std::size_t offset = 0; offset < text.size(); offset += link.chunkBytes) {
      std::size_t chunk = std::min(link.chunkBytes, text.size() - offset);
      xcb_change_property(link.connection, XCB_PROP_MODE_APPEND, link.replyWindow, property,
                          stamped, 8, static_cast<uint32_t>(chunk), text.data() + offset);
    }
  }
  send.selectSequence = watchTarget(link, target);
  xcb_void_cookie_t sent{};
  if (carry == Carry::Inline) {
    sent = sendInlineRequest(link, target, shared.atoms[Atom::SetText], send.serial, text);
    // The parts follow the request in the same write. A part that fails (the target is
    // gone) fails after the request did, whose error already ends the wait.
    for (std::size_t offset = kHeadTextBytes; offset < text.size();
         offset += x11::kInlinePartBytes) {
      sendPart(link, target, shared.atoms[Atom::SetTextPart],
               text.substr(offset, x11::kInlinePartBytes));
    }
  } else {
    sendClientMessage(link, target, shared.atoms[Atom::SetText],
                      {link.replyWindow, property, send.serial, kPropertyVersion,
                       static_cast<uint32_t>(text.size())},
                      &sent);
  }
  send.sendSequence = sent.sequence;
  xcb_flush(link.connection);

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
    releaseHeld(link);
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
      send.status = SetTextStatus::Timeout;
      break;
    }
    pollfd readable{descriptor, POLLIN, 0};
    poll(&readable, 1,
         static_cast<int>(waitUntilHeldDue(link, std::min<int64_t>(left.count() + 1, 1000))));
    mayRead = true;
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
  if (unanswered && carry == Carry::Inline && *send.status != SetTextStatus::NoWindow) {
    // The text may already sit in the receiver's queue; tell it, behind the text, that
    // nobody waits for it any more.
    sendClientMessage(link, target, shared.atoms[Atom::SetTextWithdraw],
                      {link.replyWindow, 0, send.serial, kInlineVersion, 0});
  }
  if (unanswered && carry == Carry::Property) {
    // Nobody read the text (or not all of it); take it off the server before a late
    // receiver can read it.
    xcb_delete_property(link.connection, link.replyWindow, property);
  }
  if (unanswered) {
    // Only once the server has handled the withdrawal may this return: a receiver that
    // resumes after it finds its text gone, or the withdrawal queued behind it. (The next
    // text on the same carrier carries its own serial, which the old request does not match.)
    link.sync();
  }
  return *send.status;
}

}  // namespace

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
  auto deadline = std::chrono::steady_clock::now() + kSetTextTimeout;
  if (text.size() > x11::kInlineTextBytes) {
    return request(*x11_, link, target, text, Carry::Property, deadline);
  }
  return request(*x11_, link, target, text, Carry::Inline, deadline);
}

int X11Desktop::pump() {
  Link& link = x11_->link();
  // Once the connection is broken nothing will ever arrive; a caller that pumped and waited
  // again would only spin.
  if (xcb_connection_has_error(link.connection) != 0) {
    throw ConnectionLost(x11_->displayName());
  }
  int delivered = 0;
  while (x11::Event event = link.nextEvent()) {
    delivered += x11::dispatchEvent(*x11_, link, *event);
  }
  releaseHeld(link);
  if (delivered == 0 && xcb_connection_has_error(link.connection) != 0) {
    throw ConnectionLost(x11_->displayName());
  }
  return delivered;
}

void X11Desktop::waitForWork(std::chrono::milliseconds timeout) {
  Link& link = x11_->link();
  if (!link.backlog.empty()) {
    return;
  }
  if (xcb_connection_has_error(link.connection) != 0) {
    throw ConnectionLost(x11_->displayName());
  }
  // Events read while waiting for a reply sit in xcb's queue without waking the poll; look
  // there before blocking.
  if (xcb_generic_event_t* queued = xcb_poll_for_queued_event(link.connection)) {
    link.backlog.emplace_back(queued);
    return;
  }
  pollfd readable{xcb_get_file_descriptor(link.connection), POLLIN, 0};
  const int64_t wait = waitUntilHeldDue(link, std::clamp<int64_t>(timeout.count(), 0, INT32_MAX));
  if (poll(&readable, 1, static_cast<int>(wait)) <= 0) {
    return;
  }
  // A socket whose server went away stays readable for ever; only reading it tells.
  if (xcb_generic_event_t* event = xcb_poll_for_event(link.connection)) {
    link.backlog.emplace_back(event);
    return;
  }
  if (xcb_connection_has_error(link.connection) != 0) {
    throw ConnectionLost(x11_->displayName());
  }
}

int X11Desktop::workDescriptor() {
  return xcb_get_file_descriptor(x11_->link().connection);
}

bool X11Desktop::isSending() {
  return !x11_->link().sends.empty();
}

std::optional<std::chrono::steady_clock::time_point> X11Desktop::nextRelease() {
  return nextHeldDue(x11_->link());
}

}  // namespace qv::winsys
