/*
 * Turns the address options of a messaging command into one peer, runs a send to it, and
 * translates the outcome into a stderr line and an exit status. Peer::of settles the address
 * before anything is sent. sendWith then folds a broken connection into the same SendStatus values
 * as other endings, so that reportSend can word them all in one switch.
 */
#include "tools/cli_send.h"

#include <cstdint>

#include "platform/base/utf.h"
#include "platform/winsys/window_system.h"

namespace qv::cli {

using control::SendStatus;

Peer Peer::of(const Arguments& args) {
  const auto name = args.name("to");
  // The lower bound of 1 keeps 0 free to mean that no handle was given, which is what direct(),
  // who() and reportSend test. The upper bound keeps the cast to int32_t below from changing the
  // value.
  const auto hwnd = args.number("hwnd", 1, INT32_MAX);
  if (name && hwnd) {
    throw UsageError{"give --to or --hwnd, not both"};
  }
  if (!name && !hwnd) {
    throw UsageError{"give --to NAME or --hwnd N"};
  }
  Peer peer;
  peer.name = name.value_or("");
  peer.hwnd = hwnd ? static_cast<int32_t>(*hwnd) : 0;
  return peer;
}

std::shared_ptr<control::clsWindowID> Peer::direct() const {
  if (hwnd == 0) {
    return nullptr;
  }
  auto record = std::make_shared<control::clsWindowID>();
  control::SetHwnd(*record, hwnd);
  return record;
}

std::string Peer::who() const {
  return hwnd != 0 ? "window hwnd:" + std::to_string(hwnd) : escapeLine(name);
}

SendStatus sendWith(control::Quorvane& q, const std::function<void()>& send) {
  try {
    send();
  } catch (const winsys::ConnectionLost&) {
    // The control yields after its send, and the yield is where a broken connection shows.
    return SendStatus::Disconnected;
  }
  return q.LastSendStatus();
}

std::string sendBound() {
  const auto ms = winsys::kSetTextTimeout.count();
  // Whole seconds are shortened and anything else stays in milliseconds: 5000 gives "5 s", 1500
  // gives "1500 ms" rather than a truncated "1 s".
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

int reportSend(SendStatus status, const Peer& peer, std::string_view what,
               std::optional<std::string_view> text, Target target) {
  const std::string thing(what);
  switch (status) {
    case SendStatus::Delivered:
      return kOk;
    case SendStatus::Accepted:
      // Not a failure, but not the same as done: the peer has yet to handle it, and if it
      // ends before it does, the text is lost.
      complain(peer.who() + " holds the " + thing + " but has not handled it yet");
      return kOk;
    case SendStatus::NoTarget:
      // The handle is tested before `target`, so Found changes the wording only for a peer
      // addressed by name.
      if (peer.hwnd != 0) {
        complain("not sent: there is no window hwnd:" + std::to_string(peer.hwnd));
      } else if (target == Target::Found) {
        complain(peer.who() + " went away before it answered");
      } else {
        complain("not sent: no control named \"" + peer.who() + "\" is running");
      }
      return kNoSuchPeer;
    case SendStatus::TimedOut:
      complain(peer.who() + " did not answer within " + sendBound() + "; the " + thing +
               " was withdrawn");
      return kTimedOut;
    // The status alone does not tell why, so the causes are tried in order: empty text, text over
    // the limit, then the peer itself. A caller that passes no text goes straight to the last.
    case SendStatus::Refused:
      // Only the text itself is refused before it leaves; anything else was the peer's answer.
      if (text && text->empty()) {
        complain("not sent: the " + thing + " is empty");
      } else if (text && base::untilNul(*text).size() > winsys::kMaxTextBytes) {
        complain("not sent: the " + thing + " is longer than " +
                 std::to_string(winsys::kMaxTextBytes) + " bytes");
      } else if (peer.hwnd != 0) {
        complain(peer.who() + " refused the " + thing +
                 ": it is busy, its queue is full, or it is no control's text box");
      } else {
        complain(peer.who() + " refused the " + thing + ": it is busy or its queue is full");
      }
      return kRefused;
    case SendStatus::Disconnected:
      complain("lost the connection to " + desktopPlace() + " while sending to " + peer.who());
      return kDisconnected;
  }
  return kNo;
}

}  // namespace qv::cli
