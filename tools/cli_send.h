// What the send and ack commands share: whom they address, and how the outcome of a send is
// told, on stderr and in the exit status.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "control/quorvane.h"
#include "tools/cli.h"

namespace qv::cli {

// The peer of --to NAME or --hwnd N, exactly one of them.
struct Peer {
  std::string name;
  int32_t hwnd = 0;

  static Peer of(const Arguments& args);
  // The record the control sends to for --hwnd; null for --to.
  std::shared_ptr<control::clsWindowID> direct() const;
  // How messages name the peer: NAME (escaped as a line escapes it), or "window hwnd:N".
  std::string who() const;
};

// Runs one send of `q` (SendCmdString or RequestAck) and answers how it ended. A connection
// that breaks on the way ends it as Disconnected.
control::SendStatus sendWith(control::Quorvane& q, const std::function<void()>& send);

// Whether the send is known to have found its target: SendCmdString answers true once the
// walk found a control of the name. A direct address is taken as given, found or not.
enum class Target { Unknown, Found };

// The exit status for `status`; for a failure, also its one line on stderr, and for a text
// held but not yet handled, a line that says so. `what` names what was sent ("text",
// "request"); `text`, where the caller gave one, may be the reason of a refusal (empty, too
// long); with `target` Found, a peer missing afterwards went away during the send.
int reportSend(control::SendStatus status, const Peer& peer, std::string_view what,
               std::optional<std::string_view> text = std::nullopt,
               Target target = Target::Unknown);

// "5 s": the bound of one send, as messages give it.
std::string sendBound();

}  // namespace qv::cli
