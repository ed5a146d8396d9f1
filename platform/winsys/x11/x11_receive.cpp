// The receiver's side of set-text: reading a request's text (from its carrier, or from its
// parts), handing it to the box's hook, and answering; and answering Accepted for held texts
// that are due. The box's busy rule and queue belong to the hook's owner, not to this file.
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <span>
#include <variant>

#include "platform/winsys/x11/x11_desktop.h"
#include "platform/winsys/x11/x11_link.h"
#include "platform/winsys/x11/x11_transport.h"

namespace qv::winsys {
namespace {

using x11::Atom;
using x11::Link;

// Inline texts whose parts a receiving thread is still waiting for; a request beyond this many
// pushes out the oldest, so a sender that never finishes cannot make it hold memory.
constexpr std::size_t kInlineAssemblies = 64;

void answer(X11Desktop::Shared& shared, Link& link, const x11::wire::Done& done) {
  x11::sendMessage(link, shared.atoms, done.replyWindow, x11::wire::encode(done));
  xcb_flush(link.connection);
}

void answer(X11Desktop::Shared& shared, Link& link, uint32_t replyWindow, uint32_t box,
            SetTextStatus status, uint32_t serial) {
  answer(shared, link, x11::wire::Done{replyWindow, box, status, serial});
}

x11::wire::CarrierType carrierTypeOf(const x11::Atoms& atoms, xcb_atom_t type) {
  if (type == XCB_ATOM_NONE) {
    return x11::wire::CarrierType::None;
  }
  if (type == atoms[Atom::StampedText]) {
    return x11::wire::CarrierType::Stamped;
  }
  if (type == atoms[Atom::Utf8String]) {
    return x11::wire::CarrierType::Unstamped;
  }
  return x11::wire::CarrierType::Other;
}

// Reads the text a property request names and takes the carrier off the server in the same
// request, so that its sender, taking it back at its bound, learns from the server's order
// whether this receiver has it. A carrier that does not hold up is put back as it was: a
// request that comes late (its sender gave up) must not take the text of a newer request on
// the same carrier.
std::variant<x11::wire::Error, std::string> readCarrier(X11Desktop::Shared& shared, Link& link,
                                                        const x11::wire::PropertyRequest& request,
                                                        bool& validUtf8) {
  const xcb_atom_t type = x11::wire::carrierTypeOf(request) == x11::wire::CarrierType::Stamped
                              ? shared.atoms[Atom::StampedText]
                              : shared.atoms[Atom::Utf8String];
  x11::Reply<xcb_get_property_reply_t> reply =
      x11::reply(xcb_get_property_reply, link.connection,
                 xcb_get_property(link.connection, 1, request.replyWindow, request.carrier, type, 0,
                                  x11::wire::carrierWords(request)));
  if (!reply) {
    // The reply window is gone, and its properties with it.
    return x11::wire::Error::NoCarrier;
  }
  const x11::wire::Carrier carrier{
      carrierTypeOf(shared.atoms, reply->type), reply->format, reply->bytes_after,
      std::span(static_cast<const uint8_t*>(xcb_get_property_value(reply.get())),
                static_cast<std::size_t>(xcb_get_property_value_length(reply.get())))};
  std::variant<x11::wire::Error, std::string> text =
      x11::wire::decodeCarrier(request, carrier, x11::wire::Take::UntilNul, &validUtf8);
  // The server deletes a property it was asked to only when it is of the type asked for and
  // was read to its end.
  const bool deleted = reply->type == type && reply->bytes_after == 0;
  if (std::holds_alternative<x11::wire::Error>(text) && deleted) {
    xcb_change_property(link.connection, XCB_PROP_MODE_REPLACE, request.replyWindow,
                        request.carrier, reply->type, reply->format, reply->value_len,
                        xcb_get_property_value(reply.get()));
  }
  return text;
}

// Only a text box of this thread takes a text from elsewhere. Any other window of ours (a
// frame, a control's host, a top-level) refuses it: a caption written from outside could
// rename a control or take it out of every walk.
bool isOwnBox(X11Desktop::Shared& shared, xcb_window_t window) {
  std::optional<x11::Record> record = shared.ownRecord(window);
  return record && record->hook;
}

// How a text reached the receiver; only an inline one has to be said taken in words.
enum class Carry { Property, Inline };

// A text that arrived whole and ends at its first NUL, and whether it was found valid UTF-8 as
// it was read (a short inline one is not checked here).
struct Arrived {
  std::string text;
  bool validUtf8 = false;
};

// Hands a text to its box, which answers through the reply it is given.
int deliver(X11Desktop::Shared& shared, Link& link, xcb_window_t box, xcb_window_t replyWindow,
            uint32_t serial, Arrived arrived, Carry carry) {
  std::optional<x11::Record> record = shared.ownRecord(box);
  if (!record || !record->hook) {
    answer(shared, link, replyWindow, box, SetTextStatus::Malformed, serial);
    return 0;
  }
  if (link.takenRequests.remember(replyWindow, serial) && replyWindow != link.replyWindow) {
    // Its entries go when the window does (see TakenRequests). This thread's own reply window
    // (named by someone else) keeps the events it has: they tell its sends of their carriers.
    const uint32_t structure = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(link.connection, replyWindow, XCB_CW_EVENT_MASK, &structure);
  }
  if (carry == Carry::Inline) {
    // Before the handler runs, which may take longer than the sender waits: its sender then
    // answers Accepted at its bound instead of withdrawing a text that is handled.
    x11::sendMessage(link, shared.atoms, replyWindow,
                     x11::wire::encode(x11::wire::Taken{replyWindow, box, serial}));
    xcb_flush(link.connection);
  }
  std::weak_ptr<X11Desktop::Shared> weak = shared.self;
  auto answered = std::make_shared<std::atomic<bool>>(false);
  SetTextReply reply = [weak, answered, replyWindow, box, serial](SetTextStatus status) {
    if (answered->exchange(true)) {
      return;
    }
    if (auto owner = weak.lock()) {
      answer(*owner, owner->link(), replyWindow, box, status, serial);
    }
  };
  auto hold = [weak, answered, reply] {
    if (auto owner = weak.lock()) {
      owner->link().held.push_back(
          {std::chrono::steady_clock::now() + kHoldLimit, answered, reply});
    }
  };
  (*record->hook)(IncomingText{std::move(arrived.text), SetTextOrigin::Foreign, std::move(reply),
                               hold, arrived.validUtf8});
  return 1;
}

bool isWithdrawal(X11Desktop::Shared& shared, const xcb_generic_event_t& event,
                  xcb_window_t replyWindow, uint32_t serial) {
  if ((event.response_type & 0x7F) != XCB_CLIENT_MESSAGE) {
    return false;
  }
  std::optional<x11::wire::Message> message =
      x11::messageOf(shared.atoms, reinterpret_cast<const xcb_client_message_event_t&>(event));
  if (!message || message->kind != x11::wire::Kind::Withdrawal) {
    return false;
  }
  x11::wire::Decoded decoded = x11::wire::decode(*message);
  const auto* withdrawal = std::get_if<x11::wire::Withdrawal>(&decoded);
  return withdrawal != nullptr && withdrawal->replyWindow == replyWindow &&
         withdrawal->serial == serial;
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
  if (link.inlineTexts.size() >= kInlineAssemblies) {
    const x11::wire::InlineRequest& oldest = link.inlineTexts.front().request;
    answer(shared, link, oldest.replyWindow, oldest.box, SetTextStatus::Malformed, oldest.serial);
    link.inlineTexts.pop_front();
  }
}

// Delivers an inline text that has all its bytes, unless its sender has given up on it.
int finishInline(X11Desktop::Shared& shared, Link& link, x11::wire::InlineText whole) {
  const x11::wire::InlineRequest& request = whole.request;
  if (link.takenRequests.seen(request.replyWindow, request.serial)) {
    // Taken once already; its sender has its answer, or will have it.
    return 0;
  }
  if (withdrawn(shared, link, request.replyWindow, request.serial)) {
    // Answered as a withdrawn property is: the sender ignores it, having stopped waiting.
    answer(shared, link, request.replyWindow, request.box, SetTextStatus::Malformed,
           request.serial);
    return 0;
  }
  std::string text = std::move(whole.bytes);
  if (auto nul = text.find('\0'); nul != std::string::npos) {
    text.resize(nul);
  }
  return deliver(shared, link, request.box, request.replyWindow, request.serial,
                 Arrived{std::move(text), false}, Carry::Inline);
}

int receiveProperty(X11Desktop::Shared& shared, Link& link,
                    const x11::wire::PropertyRequest& request) {
  // Only our own carriers are read with delete; any other atom could name a property that
  // some other program keeps on the reply window.
  if (!isOwnBox(shared, request.box) || !shared.atoms.isText(request.carrier)) {
    answer(shared, link, request.replyWindow, request.box, SetTextStatus::Malformed,
           request.serial);
    return 0;
  }
  if (link.takenRequests.seen(request.replyWindow, request.serial)) {
    // The same request again, its carrier written anew by whoever sent it: the text was taken
    // once, and its sender has its answer or will have it. The carrier is left alone.
    return 0;
  }
  bool validUtf8 = false;
  std::variant<x11::wire::Error, std::string> text = readCarrier(shared, link, request, validUtf8);
  if (std::holds_alternative<x11::wire::Error>(text)) {
    answer(shared, link, request.replyWindow, request.box, SetTextStatus::Malformed,
           request.serial);
    return 0;
  }
  return deliver(shared, link, request.box, request.replyWindow, request.serial,
                 Arrived{std::move(std::get<std::string>(text)), validUtf8}, Carry::Property);
}

// An inline request: the text's first bytes are inside it, the rest follows in parts.
int receiveInline(X11Desktop::Shared& shared, Link& link, const x11::wire::InlineRequest& request) {
  if (!isOwnBox(shared, request.box)) {
    answer(shared, link, request.replyWindow, request.box, SetTextStatus::Malformed,
           request.serial);
    return 0;
  }
  auto unfinished = std::find_if(link.inlineTexts.begin(), link.inlineTexts.end(),
                                 [&](const x11::wire::InlineText& other) {
                                   return other.request.replyWindow == request.replyWindow;
                                 });
  if (unfinished != link.inlineTexts.end()) {
    // A sender finishes one text before it starts the next; the older one is broken.
    answer(shared, link, unfinished->request.replyWindow, unfinished->request.box,
           SetTextStatus::Malformed, unfinished->request.serial);
    link.inlineTexts.erase(unfinished);
  }
  x11::wire::InlineText text(request);
  if (text.whole()) {
    return finishInline(shared, link, std::move(text));
  }
  makeRoomForAnother(shared, link);
  link.inlineTexts.push_back(std::move(text));
  return 0;
}

int receivePart(X11Desktop::Shared& shared, Link& link, const x11::wire::Part& part) {
  auto text = std::find_if(link.inlineTexts.begin(), link.inlineTexts.end(),
                           [&](const x11::wire::InlineText& waiting) {
                             return waiting.request.replyWindow == part.replyWindow;
                           });
  // A part that belongs to no request under way is stray; it has nobody to be answered to.
  if (text == link.inlineTexts.end()) {
    return 0;
  }
  text->add(part);
  if (!text->whole()) {
    return 0;
  }
  x11::wire::InlineText whole = std::move(*text);
  link.inlineTexts.erase(text);
  return finishInline(shared, link, std::move(whole));
}

void receiveWithdrawal(Link& link, const x11::wire::Withdrawal& withdrawal) {
  std::erase_if(link.inlineTexts, [&](const x11::wire::InlineText& text) {
    return text.request.replyWindow == withdrawal.replyWindow &&
           text.request.serial == withdrawal.serial;
  });
}

}  // namespace

namespace x11 {

int receive(X11Desktop::Shared& shared, Link& link, const wire::Decoded& decoded) {
  if (const auto* refusal = std::get_if<wire::Refusal>(&decoded)) {
    if (refusal->answer) {
      answer(shared, link, *refusal->answer);
    }
    return 0;
  }
  if (const auto* request = std::get_if<wire::PropertyRequest>(&decoded)) {
    return receiveProperty(shared, link, *request);
  }
  if (const auto* request = std::get_if<wire::InlineRequest>(&decoded)) {
    return receiveInline(shared, link, *request);
  }
  if (const auto* part = std::get_if<wire::Part>(&decoded)) {
    return receivePart(shared, link, *part);
  }
  if (const auto* withdrawal = std::get_if<wire::Withdrawal>(&decoded)) {
    receiveWithdrawal(link, *withdrawal);
  }
  return 0;
}

void releaseHeld(Link& link) {
  if (link.held.empty()) {
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  std::vector<SetTextReply> due;
  std::erase_if(link.held, [&](HeldText& held) {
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
  for (const HeldText& held : link.held) {
    if (!held.answered->load() && (!next || held.due < *next)) {
      next = held.due;
    }
  }
  return next;
}

int64_t waitUntilHeldDue(Link& link, int64_t wanted) {
  if (auto due = nextHeldDue(link)) {
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*due - std::chrono::steady_clock::now());
    return std::clamp<int64_t>(left.count(), 0, wanted);
  }
  return wanted;
}

}  // namespace x11

std::optional<std::chrono::steady_clock::time_point> X11Desktop::nextRelease() {
  return x11::nextHeldDue(x11_->link());
}

}  // namespace qv::winsys
