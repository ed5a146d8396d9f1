#include <quorvane/single_instance.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <thread>

#include "control/api/arguments.h"
#include "control/api/digest.h"
#include "control/api/endpoint.h"
#include "control/api/texts.h"
#include "platform/base/process.h"
#include "platform/winsys/window_system.h"

namespace quorvane {
namespace {

using qv::winsys::ClaimMode;
using qv::winsys::InstanceHolder;

// How long a later copy waits for a primary that has claimed the id but not yet named its
// mailbox; naming follows the claim at once, so this only covers a loaded machine. A claim
// that names none by then is no running copy's.
constexpr std::chrono::milliseconds kPublishGrace{3000};
constexpr std::chrono::milliseconds kRetryWait{20};
// How often a copy claims again when the primary it lost to was gone before it could be
// looked up.
constexpr int kClaimRounds = 3;

// The claim carries the whole id, in one request to the window system.
constexpr std::size_t kMostIdBytes = 65536;

std::string hex32(std::uint32_t value) {
  char digits[11];
  std::snprintf(digits, sizeof digits, "0x%08x", value);
  return digits;
}

}  // namespace

class SingleInstance::Impl {
 public:
  explicit Impl(std::string given) : id(std::move(given)), primaryMailbox(primaryName(id)) {
    if (id.empty()) {
      problem = "quorvane: a SingleInstance needs an id that is not empty";
      return;
    }
    if (id.size() > kMostIdBytes) {
      problem = "quorvane: a SingleInstance id may be at most " + std::to_string(kMostIdBytes) +
                " bytes long, and this one has " + std::to_string(id.size());
      return;
    }
    if (auto why = qv::api::desktopProblem()) {
      problem = withoutElection(*why);
      return;
    }
    qv::winsys::WindowSystem* opened = nullptr;
    try {
      opened = &qv::winsys::activeWindowSystem();
    } catch (const std::exception&) {
      problem = withoutElection(qv::api::cannotOpen());
      return;
    }
    desktop = opened;
    try {
      elect();
    } catch (const qv::winsys::ConnectionLost& lost) {
      problem = std::string("quorvane: ") + lost.what();
    } catch (const std::exception& e) {
      problem = std::string("quorvane: cannot hold the election for \"") + id + "\": " + e.what();
    }
    if (!problem.empty()) {
      primary = true;
      endpoint.reset();
    }
  }

  // A later copy's box (made when it asked for an answer) was never looked for, so its windows
  // go without a wait for the server each: with the thread's next exchange, or with the
  // connection as the program ends.
  ~Impl() {
    if (primary || !endpoint || endpoint->box() == 0 || desktop == nullptr ||
        !endpoint->ownedByCaller()) {
      return;
    }
    try {
      desktop->setPublishing(qv::winsys::Publishing::Deferred);
      endpoint.reset();
      desktop->setPublishing(qv::winsys::Publishing::Prompt);
    } catch (const std::exception&) {
      // The display is gone, and the box with it.
    }
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // Says first what the program is left with, then why ("quorvane: " and the reason).
  std::string withoutElection(const std::string& why) const {
    constexpr std::string_view kOurs = "quorvane: ";
    const std::string_view reason =
        std::string_view(why).substr(why.rfind(kOurs, 0) == 0 ? kOurs.size() : 0);
    return "quorvane: no election for \"" + id + "\" could be held, so this copy runs as the " +
           "primary: " + std::string(reason);
  }

  // Claims the id; a copy that loses waits until the primary names its mailbox, and a claim
  // that never names one is reported, since no copy could ever reach it.
  void elect() {
    for (int round = 0; round < kClaimRounds; ++round) {
      primary = !desktop->claimInstance(primaryMailbox, id, ClaimMode::Join);
      if (!endpoint || publishedAsPrimary != primary) {
        endpoint.reset();
        publish();
      }
      if (primary) {
        if (endpoint->ok()) {
          desktop->setInstanceBox(primaryMailbox, id,
                                  static_cast<qv::winsys::Hwnd>(endpoint->box()));
        }
        return;
      }
      const InstanceHolder holder = awaitHolder();
      if (holder.box > 0) {
        return;
      }
      if (holder.held) {
        problem = "quorvane: the election for \"" + id + "\" is held by a claim" +
                  (holder.claim > 0
                       ? " (X window " + hex32(static_cast<std::uint32_t>(holder.claim)) + ")"
                       : std::string()) +
                  " that names no mailbox: it is no running copy of this program, or one that "
                  "hangs. Every copy runs on its own until the client that made that claim ends";
        return;
      }
    }
    problem = "quorvane: the election for \"" + id +
              "\" had a new primary every time this copy looked; try again";
  }

  // A later copy publishes nothing: nobody looks for it, and its texts leave from the bare
  // reply window of its send. It makes a box only to be answered (publishBox).
  void publish() {
    publishedAsPrimary = primary;
    if (!primary) {
      endpoint = std::make_unique<qv::api::Endpoint>(qv::api::Endpoint::SenderOnly{});
      return;
    }
    endpoint = std::make_unique<qv::api::Endpoint>(primaryMailbox);
    endpoint->onMessageReceived([this](const std::string& message) { received(message); });
  }

  // A later copy's box, under a name of its own, for the answer to a message it sends.
  // Nobody looks for it, so its windows reach the server with the send instead of each
  // waiting for the server on its own.
  void publishBox() {
    struct Deferring {
      qv::winsys::WindowSystem* desktop;
      ~Deferring() { desktop->setPublishing(qv::winsys::Publishing::Prompt); }
    } deferring{desktop};
    desktop->setPublishing(qv::winsys::Publishing::Deferred);
    endpoint = std::make_unique<qv::api::Endpoint>(primaryMailbox.substr(0, 40) + "-" +
                                                   std::to_string(qv::base::processId()));
    endpoint->onMessageReceived([this](const std::string& message) { received(message); });
  }

  void received(const std::string& message) {
    if (!primary) {
      // Only the answer to the send this copy waits for; anything else is nobody's business here.
      if (awaitingReply && message.rfind(qv::api::kReplyMark, 0) == 0) {
        reply = message.substr(qv::api::kReplyMark.size());
        awaitingReply = false;
      }
      return;
    }
    const auto request = qv::api::parseReplyRequest(message);
    // A nested message (sent while a handler waits) has its own box to answer; the outer
    // one's comes back once it is handled.
    const std::uint32_t outer = replyBox;
    replyBox = request ? request->box : 0;
    dispatch(request ? std::string(request->message) : message);
    replyBox = outer;
  }

  void dispatch(const std::string& message) {
    if (argumentsCallback && qv::api::isArgumentsText(message)) {
      if (auto line = qv::api::decodeArguments(message)) {
        argumentsCallback(line->arguments, line->workingDirectory);
        return;
      }
    }
    if (callback) {
      callback(message);
    }
  }

  // Hands a checked text to whoever holds the id now. (Defined here, so that the library's
  // map, which exports the namespace, leaves it out.)
  SendStatus send(std::string_view message) {
    // Each send asks anew who holds the id: a primary that went away may have a successor.
    try {
      const InstanceHolder holder = awaitHolder();
      if (holder.box <= 0) {
        return SendStatus::NoSuchPeer;
      }
      return endpoint->sendToWindow(static_cast<std::uint32_t>(holder.box), message);
    } catch (const qv::winsys::ConnectionLost&) {
      return SendStatus::Disconnected;
    }
  }

  // The claim that holds the id, once it names its mailbox or the grace has passed.
  InstanceHolder awaitHolder() {
    const auto deadline = std::chrono::steady_clock::now() + kPublishGrace;
    for (;;) {
      const InstanceHolder holder = desktop->instanceHolder(primaryMailbox, id);
      if (!holder.held || holder.box > 0 || std::chrono::steady_clock::now() >= deadline) {
        return holder;
      }
      if (endpoint && endpoint->ok()) {
        endpoint->process(kRetryWait);
      } else {
        std::this_thread::sleep_for(kRetryWait);
      }
    }
  }

  std::string id;
  std::string primaryMailbox;
  std::string problem;
  bool primary = true;
  bool publishedAsPrimary = false;
  qv::winsys::WindowSystem* desktop = nullptr;
  std::unique_ptr<qv::api::Endpoint> endpoint;
  std::function<void(const std::string&)> callback;
  std::function<void(const std::vector<std::string>&, const std::string&)> argumentsCallback;
  // In the primary: where the message being handled asks to be answered, or 0.
  std::uint32_t replyBox = 0;
  // In a later copy: while a send that asked for an answer waits, and what came.
  bool awaitingReply = false;
  std::optional<std::string> reply;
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
  return sendMessage(message, nullptr);
}

SendStatus SingleInstance::sendMessage(std::string_view message, std::string* reply) {
  qv::api::Endpoint* endpoint = impl_->endpoint.get();
  if (reply != nullptr) {
    reply->clear();
  }
  if (!ok()) {
    return SendStatus::Disconnected;
  }
  if (!endpoint->ownedByCaller()) {
    return SendStatus::Refused;
  }
  if (impl_->primary) {
    return SendStatus::NoSuchPeer;
  }
  if (qv::api::textProblem(message) || message.size() > qv::winsys::kMaxTextBytes ||
      qv::api::isAckTraffic(message) || qv::api::isArgumentsText(message) ||
      qv::api::isReplyText(message)) {
    return SendStatus::Refused;
  }
  if (reply == nullptr) {
    return impl_->send(message);
  }
  if (endpoint->box() == 0) {
    impl_->publishBox();
    endpoint = impl_->endpoint.get();
    if (!ok()) {
      return SendStatus::Disconnected;
    }
  }
  const std::string asking = qv::api::replyRequest(endpoint->box(), message);
  if (asking.size() > qv::winsys::kMaxTextBytes) {
    return SendStatus::Refused;
  }
  impl_->reply.reset();
  impl_->awaitingReply = true;
  const SendStatus status = impl_->send(asking);
  impl_->awaitingReply = false;
  if (impl_->reply) {
    *reply = std::move(*impl_->reply);
    impl_->reply.reset();
  }
  return status;
}

bool SingleInstance::reply(std::string_view text) {
  const std::uint32_t box = impl_->replyBox;
  if (!ok() || !impl_->primary || box == 0 || !impl_->endpoint->ownedByCaller() ||
      text.size() > qv::api::kLongestReply || (!text.empty() && qv::api::textProblem(text))) {
    return false;
  }
  // One answer to a message.
  impl_->replyBox = 0;
  std::string answer(qv::api::kReplyMark);
  answer += text;
  const SendStatus status = impl_->endpoint->sendToWindow(box, answer);
  return status == SendStatus::Delivered || status == SendStatus::Accepted;
}

SendStatus SingleInstance::sendArguments(const std::vector<std::string>& arguments,
                                         const std::string& workingDirectory) {
  const auto text = qv::api::encodeArguments({workingDirectory, arguments});
  if (!ok()) {
    return SendStatus::Disconnected;
  }
  if (!impl_->endpoint->ownedByCaller()) {
    return SendStatus::Refused;
  }
  if (impl_->primary) {
    return SendStatus::NoSuchPeer;
  }
  if (!text || text->size() > qv::winsys::kMaxTextBytes) {
    return SendStatus::Refused;
  }
  return impl_->send(*text);
}

SendStatus SingleInstance::sendArguments(const std::vector<std::string>& arguments) {
  std::error_code failed;
  const auto here = std::filesystem::current_path(failed).u8string();
  // A directory that is gone still leaves the arguments worth sending.
  return sendArguments(arguments, failed ? std::string() : std::string(here.begin(), here.end()));
}

void SingleInstance::onArguments(std::function<void(const std::vector<std::string>& arguments,
                                                    const std::string& workingDirectory)>
                                     callback) {
  impl_->argumentsCallback = std::move(callback);
}

void SingleInstance::onMessage(std::function<void(const std::string& message)> callback) {
  impl_->callback = std::move(callback);
}

int SingleInstance::fd() const {
  return impl_->endpoint ? impl_->endpoint->fd() : -1;
}

WaitHandle SingleInstance::waitHandle() const {
  return impl_->endpoint ? impl_->endpoint->waitHandle() : kNoWaitHandle;
}

std::chrono::milliseconds SingleInstance::pollTimeout() const {
  return impl_->endpoint ? impl_->endpoint->pollTimeout() : std::chrono::milliseconds(-1);
}

void SingleInstance::processEvents(std::chrono::milliseconds wait) {
  if (impl_->endpoint) {
    impl_->endpoint->process(wait);
  } else if (wait.count() > 0) {
    std::this_thread::sleep_for(wait);
  }
}

std::string SingleInstance::primaryName(std::string_view id) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const auto digest = detail::sha256(id);
  std::string name = "quorvane-single-";
  // As many digits as the 64 characters of a name leave room for.
  const std::size_t bytes = (64 - name.size()) / 2;
  for (std::size_t i = 0; i < bytes; ++i) {
    name += kDigits[digest[i] >> 4];
    name += kDigits[digest[i] & 0xF];
  }
  return name;
}

}  // namespace quorvane
