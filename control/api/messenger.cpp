/*
 * Wraps one named mailbox endpoint as a Messenger that sends texts, asks peers for acks and passes
 * incoming traffic to the caller's callbacks. The public methods forward to Impl, which creates
 * the endpoint only if the requested name passes its check; without one, sends report Disconnected
 * and queries return neutral values. The send and ack calls run their checks first and touch the
 * endpoint last. Incoming texts go through route(), which separates ack replies from ordinary
 * messages using a flag that the ack requests set.
 */
#include <quorvane/messenger.h>

#include "control/api/endpoint.h"
#include "control/api/texts.h"
#include "platform/base/utf.h"
#include "platform/winsys/window_system.h"

namespace quorvane {
namespace {

// Whether `to` can name a peer at all, as a status when it cannot.
std::optional<SendStatus> nameStatus(std::string_view to) {
  // Tested before the length, so characterCount() sees only valid UTF-8.
  if (to.find('\0') != std::string_view::npos || !qv::base::isValidUtf8(to)) {
    return SendStatus::Refused;
  }
  // The limit counts characters, not bytes: "é" is two bytes but uses up one.
  const std::size_t length = qv::base::characterCount(to);
  if (length == 0 || length > qv::api::kLongestName) {
    return SendStatus::NoSuchPeer;
  }
  return std::nullopt;
}

bool sendable(std::string_view text) {
  return !qv::api::textProblem(text) && text.size() <= qv::winsys::kMaxTextBytes;
}

}  // namespace

class Messenger::Impl {
 public:
  // `name` must stay declared before `problem`: members initialise in declaration order, and
  // nameProblem() reads `name`.
  explicit Impl(std::string requested) : name(std::move(requested)), problem(nameProblem()) {
    if (problem.empty()) {
      endpoint = std::make_unique<qv::api::Endpoint>(name);
      // Both handlers capture `this`, so Impl must keep its address while the endpoint lives;
      // holding it by unique_ptr ensures that.
      endpoint->onMessageReceived([this](const std::string& text) { route(text); });
      endpoint->onAckRequested([this](const std::string& party) {
        const auto from = qv::api::parseAckParty(party);
        if (ackRequested) {
          ackRequested(endpoint->peerAt(from.name, from.window));
        }
      });
    }
  }

  std::string nameProblem() const {
    const auto why = qv::api::nameProblem(name);
    return why ? "quorvane: cannot publish a Messenger: " + *why : std::string();
  }

  void route(const std::string& text) {
    // Until this object has asked for an ack, a text shaped like an ack reply is delivered as an
    // ordinary message.
    if (askedForAck) {
      if (const auto party = qv::api::ackReplyParty(text)) {
        const auto from = qv::api::parseAckParty(*party);
        if (ackReceived) {
          ackReceived(endpoint->peerAt(from.name, from.window));
        }
        // The reply is consumed even when no ackReceived callback is set, so it never reaches
        // `message`.
        return;
      }
    }
    if (message) {
      message(text);
    }
  }

  // A status for calls that cannot reach the display at all.
  std::optional<SendStatus> unusable() const {
    // The endpoint is null exactly when the name was rejected, so this test must precede the calls
    // through it.
    if (!endpoint) {
      return SendStatus::Disconnected;
    }
    if (!endpoint->ownedByCaller()) {
      return SendStatus::Refused;
    }
    if (!endpoint->ok()) {
      return SendStatus::Disconnected;
    }
    return std::nullopt;
  }

  std::string name;
  std::string problem;
  std::unique_ptr<qv::api::Endpoint> endpoint;
  // Set by the first ack request that passes its checks and never cleared, so late or repeated
  // replies are still recognised.
  bool askedForAck = false;
  std::function<void(const std::string&)> message;
  std::function<void(const Peer&)> ackRequested;
  std::function<void(const Peer&)> ackReceived;
};

Messenger::Messenger(std::string name) : impl_(std::make_unique<Impl>(std::move(name))) {}

Messenger::~Messenger() = default;

bool Messenger::ok() const {
  return impl_->endpoint && impl_->endpoint->ok();
}

const std::string& Messenger::error() const {
  return impl_->endpoint ? impl_->endpoint->error() : impl_->problem;
}

const std::string& Messenger::name() const {
  return impl_->name;
}

SendStatus Messenger::send(std::string_view to, std::string_view text) {
  if (const auto status = impl_->unusable()) {
    return *status;
  }
  // Text is judged before the name: an unsendable text to an empty name gives Refused, not
  // NoSuchPeer.
  if (!sendable(text)) {
    return SendStatus::Refused;
  }
  if (const auto status = nameStatus(to)) {
    return *status;
  }
  return impl_->endpoint->sendByName(to, text);
}

SendStatus Messenger::sendTo(std::uint32_t window, std::string_view text) {
  if (const auto status = impl_->unusable()) {
    return *status;
  }
  if (!sendable(text)) {
    return SendStatus::Refused;
  }
  return impl_->endpoint->sendToWindow(window, text);
}

SendStatus Messenger::requestAck(std::string_view to) {
  if (const auto status = impl_->unusable()) {
    return *status;
  }
  if (const auto status = nameStatus(to)) {
    return *status;
  }
  // Set before the request goes out, so that a reply routed while ackByName() is still running is
  // recognised.
  impl_->askedForAck = true;
  return impl_->endpoint->ackByName(to);
}

SendStatus Messenger::requestAckTo(std::uint32_t window) {
  if (const auto status = impl_->unusable()) {
    return *status;
  }
  impl_->askedForAck = true;
  return impl_->endpoint->ackToWindow(window);
}

std::vector<Peer> Messenger::peers() const {
  return impl_->endpoint ? impl_->endpoint->peers() : std::vector<Peer>();
}

// Without an endpoint this is false, which tells the empty list from peers() apart from a complete
// one.
bool Messenger::peersComplete() const {
  return impl_->endpoint && impl_->endpoint->peersComplete();
}

void Messenger::onMessage(std::function<void(const std::string& text)> callback) {
  impl_->message = std::move(callback);
}

void Messenger::onAckRequested(std::function<void(const Peer& from)> callback) {
  impl_->ackRequested = std::move(callback);
}

void Messenger::onAckReceived(std::function<void(const Peer& from)> callback) {
  impl_->ackReceived = std::move(callback);
}

int Messenger::fd() const {
  return impl_->endpoint ? impl_->endpoint->fd() : -1;
}

WaitHandle Messenger::waitHandle() const {
  return impl_->endpoint ? impl_->endpoint->waitHandle() : kNoWaitHandle;
}

std::chrono::milliseconds Messenger::pollTimeout() const {
  return impl_->endpoint ? impl_->endpoint->pollTimeout() : std::chrono::milliseconds(-1);
}

void Messenger::processEvents(std::chrono::milliseconds wait) {
  if (impl_->endpoint) {
    impl_->endpoint->process(wait);
  } else if (wait.count() > 0) {
    // Sleeping for the requested time keeps a caller's loop from spinning when there is no
    // endpoint to wait on.
    std::this_thread::sleep_for(wait);
  }
}

}  // namespace quorvane
