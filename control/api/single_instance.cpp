#include <quorvane/single_instance.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "control/api/activation.h"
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
// How long the mailbox an election has just found stands in for a look of the first send's
// own: a send that follows the election straight away would ask the server what it has just
// answered, and one that comes later asks anew, since the primary may have changed.
constexpr std::chrono::milliseconds kElectionStillFresh{500};

// The claim carries the whole id, in one request to the window system.
constexpr std::size_t kMostIdBytes = 65536;

// At most this many asynchronous sends of one object are under way at once: each has a
// connection to the display of its own, and a display serves a few hundred clients in all.
constexpr std::size_t kMostInFlight = 16;

// What a finished asynchronous send writes into the box of the object that made it, to wake
// its owner's loop; the result itself waits in memory. It begins with a mark the API keeps
// for its own texts, so no message of the API's can be taken for it.
constexpr std::string_view kSentMark =
    "\xC2\xA7"
    "REPLY-SENT";

using Clock = std::chrono::steady_clock;
// A caller's bound for the whole send, the wait for the primary's mailbox included; empty for
// the bounds of a send without one.
using Deadline = std::optional<Clock::time_point>;

std::string hex32(std::uint32_t value) {
  char digits[11];
  std::snprintf(digits, sizeof digits, "0x%08x", value);
  return digits;
}

// Where a send goes: what any thread needs to find the primary of the id.
struct Route {
  qv::winsys::WindowSystem* desktop = nullptr;
  std::string mailbox;
  std::string id;
};

// The claim that holds the id, once it names its mailbox or the grace (or the caller's bound,
// if sooner) has passed. `endpoint` is served meanwhile, when there is one.
InstanceHolder awaitHolder(const Route& route, qv::api::Endpoint* endpoint, Deadline deadline) {
  auto until = Clock::now() + kPublishGrace;
  if (deadline) {
    until = std::min(until, *deadline);
  }
  for (;;) {
    const InstanceHolder holder = route.desktop->instanceHolder(route.mailbox, route.id);
    if (!holder.held || holder.box > 0 || Clock::now() >= until) {
      return holder;
    }
    if (endpoint != nullptr && endpoint->ok()) {
      endpoint->process(kRetryWait);
    } else {
      std::this_thread::sleep_for(kRetryWait);
    }
  }
}

// Hands a checked text from `from` to whoever holds the id now, within the caller's bound.
// `known` is the primary's mailbox when the caller has just looked it up.
SendStatus deliver(const Route& route, qv::api::Endpoint& from, std::string_view text,
                   Deadline deadline, qv::winsys::Hwnd known = 0) {
  // Each send asks anew who holds the id: a primary that went away may have a successor.
  try {
    const InstanceHolder holder =
        known > 0 ? InstanceHolder{true, 0, known} : awaitHolder(route, &from, deadline);
    const bool late = deadline && Clock::now() >= *deadline;
    if (holder.box <= 0) {
      // A primary still naming its mailbox when the caller's bound ran out is there, only
      // late; after the whole grace it is none.
      return holder.held && late ? SendStatus::TimedOut : SendStatus::NoSuchPeer;
    }
    if (late) {
      return SendStatus::TimedOut;
    }
    const qv::winsys::SetTextDeadline bound(deadline);
    // The primary may take the foreground from this copy, which the user has just started,
    // where the window system needs leave for that (Windows); elsewhere the tokens say so.
    route.desktop->allowForeground(holder.box);
    // The launch's tokens go with every message, read afresh, unless they would make a text
    // that fits into one that does not: the message matters more than the window's raise.
    const std::string activated =
        qv::api::withActivation(qv::api::activationFromEnvironment(), text);
    const SendStatus status = from.sendToWindow(
        static_cast<std::uint32_t>(holder.box),
        activated.size() <= qv::winsys::kMaxTextBytes ? std::string_view(activated) : text);
    if (status == SendStatus::NoSuchPeer && known > 0) {
      // The primary just looked up went away since; a successor may hold the id by now.
      return deliver(route, from, text, deadline);
    }
    return status;
  } catch (const qv::winsys::ConnectionLost&) {
    return SendStatus::Disconnected;
  }
}

std::optional<Deadline> deadlineOf(std::chrono::milliseconds timeout) {
  if (timeout.count() <= 0 || timeout > SingleInstance::kLongestTimeout) {
    return std::nullopt;
  }
  return Deadline(Clock::now() + timeout);
}

// What the owner and the threads of its asynchronous sends share.
struct Flights {
  struct Finished {
    std::uint64_t id = 0;
    SendStatus status = SendStatus::Disconnected;
    std::string reply;
  };
  std::mutex lock;
  std::vector<Finished> finished;
  // Set when the owner goes: a send that ends then wakes nobody.
  std::atomic<bool> closing{false};

  void finish(Finished result) {
    const std::lock_guard guard(lock);
    finished.push_back(std::move(result));
  }
  bool anyFinished() {
    const std::lock_guard guard(lock);
    return !finished.empty();
  }
};

// One asynchronous send, on a thread of its own with its own connection and mailbox (where
// the answer comes back): the whole send as sendMessage() makes it, then a text into the
// owner's box that wakes the owner's loop, which finds the result waiting.
void fly(const std::shared_ptr<Flights>& flights, const Route& route, const std::string& name,
         std::uint32_t ownerBox, std::uint64_t id, const std::string& message, Deadline deadline,
         qv::winsys::Hwnd known) {
  Flights::Finished result{id, SendStatus::Disconnected, {}};
  bool told = false;
  try {
    // Nobody looks for this mailbox; its windows reach the server with the send.
    route.desktop->setPublishing(qv::winsys::Publishing::Deferred);
    qv::api::Endpoint endpoint(name);
    if (endpoint.ok()) {
      bool awaiting = true;
      std::optional<std::string> answer;
      endpoint.onMessageReceived([&](const std::string& text) {
        if (awaiting && text.rfind(qv::api::kReplyMark, 0) == 0) {
          answer = text.substr(qv::api::kReplyMark.size());
          awaiting = false;
        }
      });
      const std::string asking = qv::api::replyRequest(endpoint.box(), message);
      result.status = asking.size() > qv::winsys::kMaxTextBytes
                          ? SendStatus::Refused
                          : deliver(route, endpoint, asking, deadline, known);
      awaiting = false;
      endpoint.onMessageReceived({});
      if (answer) {
        result.reply = std::move(*answer);
      }
    }
    flights->finish(std::move(result));
    told = true;
    // An owner that did not take the wake within the bound was busy, not gone: try again
    // until it takes it or goes.
    while (endpoint.ok() && !flights->closing.load()) {
      if (endpoint.sendToWindow(ownerBox, kSentMark) != SendStatus::TimedOut) {
        break;
      }
    }
  } catch (const std::exception&) {
    if (!told) {
      flights->finish({id, SendStatus::Disconnected, {}});
    }
  }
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
        elected = Elected{holder.box, Clock::now()};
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

  // A box to be answered into (a later copy's is made on its first ask); false when the
  // display could not make one.
  bool ownBox() {
    if (endpoint->box() == 0) {
      publishBox();
    }
    return endpoint->ok() && endpoint->box() != 0;
  }

  void received(const std::string& message) {
    if (message.rfind(kSentMark, 0) == 0) {
      drain();
      return;
    }
    if (!primary) {
      // Only the answer to the send this copy waits for; anything else is nobody's business here.
      if (awaitingReply && message.rfind(qv::api::kReplyMark, 0) == 0) {
        answer = message.substr(qv::api::kReplyMark.size());
        awaitingReply = false;
      }
      return;
    }
    // The tokens come first, in front of whatever the message is (a reply request, a command
    // line or a plain message); a text that only begins with their mark is a message.
    auto activated = qv::api::parseActivation(message);
    const std::string_view inner = activated ? activated->message : std::string_view(message);
    const auto request = qv::api::parseReplyRequest(inner);
    // A nested message (sent while a handler waits) has its own box to answer and its own
    // tokens; the outer one's come back once it is handled.
    const std::uint32_t outer = replyBox;
    qv::api::Activation outerActivation = std::move(activation);
    replyBox = request ? request->box : 0;
    activation = activated ? std::move(activated->activation) : qv::api::Activation{};
    latestActivation = activation;
    ++handling;
    dispatch(std::string(request ? request->message : inner));
    --handling;
    replyBox = outer;
    activation = std::move(outerActivation);
  }

  const qv::api::Activation& currentActivation() const {
    return handling > 0 ? activation : latestActivation;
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

  Route route() const { return {desktop, primaryMailbox, id}; }

  InstanceHolder awaitHolder() { return ::quorvane::awaitHolder(route(), endpoint.get(), {}); }

  // The primary's mailbox for a send that comes straight after the election, with nothing
  // between (no events served, no other send): what the election has just read. 0 for any
  // other send, which asks who holds the id now.
  qv::winsys::Hwnd justElected() {
    const std::optional<Elected> found = std::exchange(elected, std::nullopt);
    return found && Clock::now() - found->at < kElectionStillFresh ? found->box : 0;
  }

  // Why a text cannot be sent from here at all, or nothing.
  std::optional<SendStatus> unsendable(std::string_view message) const {
    if (!problem.empty() || !endpoint || !endpoint->ok()) {
      return SendStatus::Disconnected;
    }
    if (!endpoint->ownedByCaller()) {
      return SendStatus::Refused;
    }
    if (primary) {
      return SendStatus::NoSuchPeer;
    }
    if (qv::api::textProblem(message) || message.size() > qv::winsys::kMaxTextBytes) {
      return SendStatus::Refused;
    }
    return std::nullopt;
  }

  // A checked text, with the answer asked for when `reply` is given.
  SendStatus send(std::string_view message, std::string* reply, Deadline deadline) {
    const qv::winsys::Hwnd known = justElected();
    if (reply == nullptr) {
      return deliver(route(), *endpoint, message, deadline, known);
    }
    if (!ownBox()) {
      return SendStatus::Disconnected;
    }
    const std::string asking = qv::api::replyRequest(endpoint->box(), message);
    if (asking.size() > qv::winsys::kMaxTextBytes) {
      return SendStatus::Refused;
    }
    answer.reset();
    awaitingReply = true;
    const SendStatus status = deliver(route(), *endpoint, asking, deadline, known);
    awaitingReply = false;
    if (answer) {
      *reply = std::move(*answer);
      answer.reset();
    }
    return status;
  }

  SendStatus sendLine(const std::vector<std::string>& arguments,
                      const std::string& workingDirectory, std::string* reply, Deadline deadline) {
    if (reply != nullptr) {
      reply->clear();
    }
    const auto text = qv::api::encodeArguments({workingDirectory, arguments});
    // Checked as a message would be, bar the mark the command line begins with.
    if (auto status = unsendable(text ? std::string_view(*text) : std::string_view("x"))) {
      return *status;
    }
    if (!text) {
      return SendStatus::Refused;
    }
    return send(*text, reply, deadline);
  }

  std::uint64_t sendAsync(std::string_view message, SendCallback done,
                          std::chrono::milliseconds timeout) {
    if (endpoint && !endpoint->ownedByCaller()) {
      return 0;
    }
    const std::uint64_t flight = nextFlight++;
    waiting.emplace(flight, std::move(done));
    reap();
    const auto deadline = deadlineOf(timeout);
    std::optional<SendStatus> now = unsendable(message);
    if (!now && (!deadline || qv::api::isAckTraffic(message) || qv::api::isArgumentsText(message) ||
                 qv::api::isReplyText(message) || qv::api::isActivationText(message) ||
                 workers.size() >= kMostInFlight)) {
      now = SendStatus::Refused;
    }
    // Who holds the id is asked here, on the owner's connection, which holds the claims: a
    // send's thread that asked over it would read what arrives for the owner, whose loop would
    // then find its wait handle ready with nothing to take. Only for a primary still naming
    // its mailbox does the send's thread ask (and wait) itself.
    InstanceHolder holder;
    const qv::winsys::Hwnd known = justElected();
    if (!now && known > 0) {
      holder = InstanceHolder{true, 0, known};
    } else if (!now) {
      try {
        holder = desktop->instanceHolder(primaryMailbox, id);
        if (!holder.held) {
          now = SendStatus::NoSuchPeer;
        }
      } catch (const std::exception&) {
        // The connection is gone (ConnectionLost), or the claim could not be read.
        now = SendStatus::Disconnected;
      }
    }
    // The send's end is told into this object's own box.
    if (!now && !ownBox()) {
      now = SendStatus::Disconnected;
    }
    if (!now) {
      const std::string name = primaryMailbox.substr(0, 32) + "-" +
                               std::to_string(qv::base::processId()) + "-" + std::to_string(flight);
      try {
        auto ended = std::make_shared<std::atomic<bool>>(false);
        std::thread thread([flights = flights, way = route(), name, box = endpoint->box(), flight,
                            text = std::string(message), deadline = *deadline, ended,
                            known = holder.box] {
          fly(flights, way, name, box, flight, text, deadline, known);
          ended->store(true);
        });
        workers.push_back({std::move(thread), std::move(ended)});
      } catch (const std::exception&) {
        now = SendStatus::Refused;
      }
    }
    if (now) {
      // Answered from the owner's loop all the same, never from inside this call.
      flights->finish({flight, *now, {}});
    }
    return flight;
  }

  // Hands the owner's callbacks the results of the sends that have ended.
  void drain() {
    std::vector<Flights::Finished> done;
    {
      const std::lock_guard guard(flights->lock);
      done.swap(flights->finished);
    }
    reap();
    for (Flights::Finished& result : done) {
      const auto found = waiting.find(result.id);
      if (found == waiting.end()) {
        continue;
      }
      const SendCallback callback = std::move(found->second);
      waiting.erase(found);
      if (!callback || flights->closing.load()) {
        continue;
      }
      try {
        callback(result.status, result.reply);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "quorvane: the callback of an asynchronous send threw: %s\n",
                     e.what());
      } catch (...) {
        std::fprintf(stderr, "quorvane: the callback of an asynchronous send threw\n");
      }
    }
  }

  // Joins the threads of the sends that have ended.
  void reap() {
    std::erase_if(workers, [](Worker& worker) {
      if (!worker.ended->load()) {
        return false;
      }
      worker.thread.join();
      return true;
    });
  }

  ~Impl() {
    // The sends under way end within their bounds; their results go to nobody. The owner's
    // box is served meanwhile, so that a send's wake is answered at once.
    flights->closing.store(true);
    callback = {};
    argumentsCallback = {};
    while (!workers.empty()) {
      reap();
      if (workers.empty()) {
        break;
      }
      if (endpoint && endpoint->ok() && endpoint->ownedByCaller()) {
        endpoint->process(kRetryWait);
      } else {
        std::this_thread::sleep_for(kRetryWait);
      }
    }
    // A later copy's box (made when it asked for an answer) was never looked for, so its
    // windows go without a wait for the server each: with the thread's next exchange, or with
    // the connection as the program ends.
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

  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended;
  };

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
  // In the primary: the tokens of the message being handled (while `handling` is above 0) and
  // of the latest one.
  qv::api::Activation activation;
  qv::api::Activation latestActivation;
  int handling = 0;
  // In a later copy: the mailbox its election found, until a send or the loop takes it.
  struct Elected {
    qv::winsys::Hwnd box = 0;
    Clock::time_point at;
  };
  std::optional<Elected> elected;
  // In a later copy: while a send that asked for an answer waits, and what came.
  bool awaitingReply = false;
  std::optional<std::string> answer;
  // The asynchronous sends: their callbacks by id, and the threads still running.
  std::shared_ptr<Flights> flights = std::make_shared<Flights>();
  std::map<std::uint64_t, SendCallback> waiting;
  std::vector<Worker> workers;
  std::uint64_t nextFlight = 1;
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
  if (reply != nullptr) {
    reply->clear();
  }
  if (auto status = impl_->unsendable(message)) {
    return *status;
  }
  if (qv::api::isAckTraffic(message) || qv::api::isArgumentsText(message) ||
      qv::api::isReplyText(message) || qv::api::isActivationText(message)) {
    return SendStatus::Refused;
  }
  return impl_->send(message, reply, {});
}

SendStatus SingleInstance::sendMessage(std::string_view message,
                                       std::chrono::milliseconds timeout) {
  return sendMessage(message, nullptr, timeout);
}

SendStatus SingleInstance::sendMessage(std::string_view message, std::string* reply,
                                       std::chrono::milliseconds timeout) {
  if (reply != nullptr) {
    reply->clear();
  }
  const auto deadline = deadlineOf(timeout);
  if (auto status = impl_->unsendable(message)) {
    return *status;
  }
  if (!deadline || qv::api::isAckTraffic(message) || qv::api::isArgumentsText(message) ||
      qv::api::isReplyText(message) || qv::api::isActivationText(message)) {
    return SendStatus::Refused;
  }
  return impl_->send(message, reply, *deadline);
}

std::uint64_t SingleInstance::sendMessageAsync(std::string_view message, SendCallback done,
                                               std::chrono::milliseconds timeout) {
  return impl_->sendAsync(message, std::move(done), timeout);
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
  return sendArguments(arguments, workingDirectory, nullptr);
}

SendStatus SingleInstance::sendArguments(const std::vector<std::string>& arguments,
                                         const std::string& workingDirectory, std::string* reply) {
  return impl_->sendLine(arguments, workingDirectory, reply, {});
}

SendStatus SingleInstance::sendArguments(const std::vector<std::string>& arguments,
                                         const std::string& workingDirectory, std::string* reply,
                                         std::chrono::milliseconds timeout) {
  const auto deadline = deadlineOf(timeout);
  if (!deadline) {
    if (reply != nullptr) {
      reply->clear();
    }
    if (auto status = impl_->unsendable("x")) {
      return *status;
    }
    return SendStatus::Refused;
  }
  return impl_->sendLine(arguments, workingDirectory, reply, *deadline);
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

const std::string& SingleInstance::activationToken() const {
  return impl_->currentActivation().xdgToken;
}

const std::string& SingleInstance::startupId() const {
  return impl_->currentActivation().startupId;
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
  // A result that waits is handed over at once; a send under way wakes the loop through the
  // wait handle when it ends.
  if (impl_->flights->anyFinished()) {
    return std::chrono::milliseconds::zero();
  }
  return impl_->endpoint ? impl_->endpoint->pollTimeout() : std::chrono::milliseconds(-1);
}

void SingleInstance::processEvents(std::chrono::milliseconds wait) {
  if (impl_->endpoint && !impl_->endpoint->ownedByCaller()) {
    return;
  }
  if (impl_->flights->anyFinished()) {
    wait = std::chrono::milliseconds::zero();
  }
  // What comes in now may be the primary going; the next send asks for itself.
  impl_->elected.reset();
  if (impl_->endpoint) {
    impl_->endpoint->process(wait);
  } else if (wait.count() > 0) {
    std::this_thread::sleep_for(wait);
  }
  impl_->drain();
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
