/*
 * Lets one process per id act as the primary and receive texts from later copies. The constructor
 * derives a mailbox name from the id, claims it, and then publishes an Endpoint, under that name
 * in the primary or with the process id appended in a later copy. sendMessage() in a later copy
 * sends to the primary's mailbox by name, where the endpoint's event passes the text to the
 * callback.
 */
#include <quorvane/single_instance.h>

#include <unistd.h>

#include <cstdio>

#include "control/api/endpoint.h"
#include "control/api/texts.h"
#include "platform/winsys/window_system.h"

namespace quorvane {
namespace {

// How long a later copy keeps looking for a primary that has claimed the id but not yet
// published its mailbox; publishing follows the claim at once, so this only covers a loaded
// machine.
constexpr std::chrono::milliseconds kPublishGrace{3000};
constexpr std::chrono::milliseconds kRetryWait{20};

constexpr std::chrono::milliseconds kPollTimeout{100};

}  // namespace

class SingleInstance::Impl {
 public:
  explicit Impl(std::string given) : id(std::move(given)), primaryMailbox(primaryName(id)) {
    // Each early return leaves endpoint null and problem filled; ok() and error() rely on that
    // pairing.
    if (id.empty()) {
      problem = "quorvane: a SingleInstance needs an id that is not empty";
      return;
    }
    if (auto why = qv::api::displayProblem()) {
      problem = *why;
      return;
    }
    try {
      // claimInstance answers true when another copy already holds the name, hence the negation.
      // The claim comes before publishing because its result decides which name to publish.
      primary = !qv::winsys::activeWindowSystem().claimInstance(primaryMailbox);
    } catch (const std::exception&) {
      problem = "quorvane: cannot open the X display " + qv::api::displayName() +
                " (is its X server running, and may this user connect to it?)";
      return;
    }
    // A later copy publishes too, under a name of its own, since a send leaves from a
    // control; nobody looks for that one.
    endpoint = std::make_unique<qv::api::Endpoint>(
        primary ? primaryMailbox : primaryMailbox + "-" + std::to_string(::getpid()));
    endpoint->onMessageReceived([this](const std::string& message) {
      // A later copy's mailbox exists only to send from, so a text arriving there is dropped.
      if (primary && callback) {
        callback(message);
      }
    });
  }

  std::string id;
  std::string primaryMailbox;
  std::string problem;
  // Keeps this value when construction stops early, so it is meaningful only once ok() holds.
  bool primary = true;
  std::unique_ptr<qv::api::Endpoint> endpoint;
  std::function<void(const std::string&)> callback;
};

SingleInstance::SingleInstance(std::string id) : impl_(std::make_unique<Impl>(std::move(id))) {}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::ok() const {
  return impl_->problem.empty() && impl_->endpoint && impl_->endpoint->ok();
}

const std::string& SingleInstance::error() const {
  return !impl_->problem.empty() || !impl_->endpoint ? impl_->problem : impl_->endpoint->error();
}

const std::string& SingleInstance::id() const {
  return impl_->id;
}

bool SingleInstance::isPrimaryInstance() const {
  return impl_->primary;
}

SendStatus SingleInstance::sendMessage(std::string_view message) {
  qv::api::Endpoint* endpoint = impl_->endpoint.get();
  // ok() also proves the endpoint pointer non-null for the lines below.
  if (!ok()) {
    return SendStatus::Disconnected;
  }
  if (!endpoint->ownedByCaller()) {
    return SendStatus::Refused;
  }
  if (impl_->primary) {
    return SendStatus::NoSuchPeer;
  }
  // Acknowledgement traffic is refused because the primary's control would consume it instead of
  // handing it on as a message.
  if (qv::api::textProblem(message) || message.size() > qv::winsys::kMaxTextBytes ||
      qv::api::isAckTraffic(message)) {
    return SendStatus::Refused;
  }
  const auto deadline = std::chrono::steady_clock::now() + kPublishGrace;
  for (;;) {
    const SendStatus status = endpoint->sendByName(impl_->primaryMailbox, message);
    // Only NoSuchPeer is retried, since it may mean the primary has not published yet. The
    // deadline is tested after the send, so at least one attempt is made.
    if (status != SendStatus::NoSuchPeer || std::chrono::steady_clock::now() >= deadline) {
      return status;
    }
    // Waits by processing events rather than sleeping, so this copy's own endpoint stays
    // responsive between attempts.
    endpoint->process(kRetryWait);
  }
}

void SingleInstance::onMessage(std::function<void(const std::string& message)> callback) {
  impl_->callback = std::move(callback);
}

int SingleInstance::fd() const {
  return impl_->endpoint ? impl_->endpoint->fd() : -1;
}

std::chrono::milliseconds SingleInstance::pollTimeout() const {
  return kPollTimeout;
}

void SingleInstance::processEvents(std::chrono::milliseconds wait) {
  if (impl_->endpoint) {
    impl_->endpoint->process(wait);
  } else if (wait.count() > 0) {
    std::this_thread::sleep_for(wait);
  }
}

// Hashing gives a name of 32 plain ASCII characters whatever the id's length or bytes, well inside
// the 64 a walk can find, even with a process id appended. Two ids with equal hashes would share a
// mailbox.
std::string SingleInstance::primaryName(std::string_view id) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::uint64_t hash = qv::api::fnv1a64(id);
  std::string digits(16, '0');
  // Fills from the right, lowest four bits first: a hash of 0x1F gives fourteen zeros and then
  // "1f".
  for (int i = 15; i >= 0; --i) {
    digits[static_cast<std::size_t>(i)] = kDigits[hash & 0xF];
    hash >>= 4;
  }
  return "quorvane-single-" + digits;
}

}  // namespace quorvane
