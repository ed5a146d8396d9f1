// A later copy's sends with a bound of the caller's own, and without waiting, across real
// processes: a Qt primary whose slot answers at once, takes its time after taking the message,
// or never takes it (stopped); the plain SingleInstance in this process and a Qt later copy.
// At any bound a taken message is Accepted and one never taken is TimedOut and never handled;
// an asynchronous result arrives once, from the owner's loop, which sleeps until it is there.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <quorvane/single_instance.h>

#include "tests/api/api_test_support.h"

namespace qv::test {
namespace {

using quorvane::SendStatus;
using quorvane::SingleInstance;

// What a busy machine may add to a bound.
constexpr auto kSlack = 2s;

// A Qt primary for a fresh id, and this process as a later copy of it.
struct Primary {
  Primary() : id(uniqueName("org.example.Bounds")), peer(startQtPeer("widgets", "single", id)) {
    EXPECT_EQ(peer->readLine(), "primary");
  }
  void stop() {
    peer->signal(SIGSTOP);
    ASSERT_TRUE(awaitStopped(peer->pid()));
  }
  // After a row: the primary runs again, and a message sent after the row's shows how often
  // it handled the row's.
  int handled(SingleInstance& later, const std::string& text) {
    return handledEach(later, {text}).front();
  }
  std::vector<int> handledEach(SingleInstance& later, const std::vector<std::string>& texts) {
    peer->signal(SIGCONT);
    const std::string marker = uniqueName("marker");
    const SendStatus status = later.sendMessage(marker);
    EXPECT_TRUE(status == SendStatus::Delivered || status == SendStatus::Accepted)
        << quorvane::to_string(status);
    std::vector<int> counts(texts.size(), 0);
    for (;;) {
      const std::optional<std::string> line = peer->readLine(20s);
      if (!line || *line == "message " + toHex(marker)) {
        EXPECT_TRUE(line) << "the primary never got the marker";
        return counts;
      }
      for (std::size_t i = 0; i < texts.size(); ++i) {
        counts[i] += *line == "message " + toHex(texts[i]) ? 1 : 0;
      }
    }
  }
  std::string id;
  std::unique_ptr<ChildProcess> peer;
};

enum class Handler { AtOnce, Sleeps4s, BusyFor9s, Stopped };

const char* orderOf(Handler handler) {
  switch (handler) {
    case Handler::AtOnce:
    case Handler::BusyFor9s:
    case Handler::Stopped:
      return "act:none";
    case Handler::Sleeps4s:
      return "act:sleep 4000";
  }
  return "";
}

struct Row {
  const char* name;
  Handler handler;
  std::chrono::milliseconds timeout;
  SendStatus status;
  int handled;
};

const Row kRows[] = {
    {"AtOnceWithinAShortBound", Handler::AtOnce, 2000ms, SendStatus::Delivered, 1},
    {"TakenButSlowerThanAShortBound", Handler::Sleeps4s, 2000ms, SendStatus::Accepted, 1},
    {"NeverTakenWithinAShortBound", Handler::Stopped, 1000ms, SendStatus::TimedOut, 0},
    // Longer than the bound of a send without one: a primary still busy for more than 5 s
    // after the send begins takes the message then, and its handler runs before it returns.
    {"BusyLongerThanFiveSecondsWithinALongBound", Handler::BusyFor9s, 12000ms,
     SendStatus::Delivered, 1},
    {"NeverTakenWithinALongBound", Handler::Stopped, 6500ms, SendStatus::TimedOut, 0},
};

class SendTimeout : public ::testing::TestWithParam<Row> {};

TEST_P(SendTimeout, TellsTheTruthWithinTheCallersBound) {
  const Row& row = GetParam();
  Primary primary;
  SingleInstance later(primary.id);
  ASSERT_TRUE(later.ok()) << later.error();
  ASSERT_FALSE(later.isPrimaryInstance());
  if (row.handler == Handler::Stopped) {
    primary.stop();
  }
  if (row.handler == Handler::BusyFor9s) {
    // A message before this one blocks the primary's thread: taken, it is Accepted at a short
    // bound, and the primary stays busy for the rest of its 9 s.
    EXPECT_EQ(later.sendMessage("act:sleep 9000 " + uniqueName("busy"), 2500ms),
              SendStatus::Accepted);
  }
  const std::string text = std::string(orderOf(row.handler)) + " " + uniqueName(row.name);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(later.sendMessage(text, row.timeout), row.status);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_LT(took, row.timeout + kSlack);
  if (row.status == SendStatus::TimedOut) {
    // Withdrawn only at the caller's bound, not at the default one.
    EXPECT_GE(took, row.timeout);
  }
  EXPECT_EQ(primary.handled(later, text), row.handled);
}

INSTANTIATE_TEST_SUITE_P(Handlers, SendTimeout, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

// Out of range a timeout sends nothing; in range the answer and a command line's answer come
// within it.
TEST(SendTimeoutRules, OutOfRangeSendsNothingAndAnswersComeWithin) {
  Primary primary;
  SingleInstance later(primary.id);
  ASSERT_TRUE(later.ok()) << later.error();
  std::string reply = "stale";
  for (const auto timeout : {0ms, -1ms, SingleInstance::kLongestTimeout + 1ms}) {
    EXPECT_EQ(later.sendMessage("out of range", timeout), SendStatus::Refused);
    EXPECT_EQ(later.sendMessage("out of range", &reply, timeout), SendStatus::Refused);
    EXPECT_EQ(later.sendArguments({"x"}, "/", &reply, timeout), SendStatus::Refused);
    EXPECT_EQ(reply, "");
  }
  EXPECT_EQ(later.sendMessage("answer:within", &reply, 2000ms), SendStatus::Delivered);
  EXPECT_EQ(reply, "within");

  // The command line with an answer, with and without a bound of its own.
  EXPECT_EQ(later.sendArguments({"answer:line", "b"}, "/tmp", &reply), SendStatus::Delivered);
  EXPECT_EQ(reply, "line");
  EXPECT_EQ(later.sendArguments({"answer:", "b"}, "/tmp", &reply, 2000ms), SendStatus::Delivered);
  EXPECT_EQ(reply, "");
  EXPECT_EQ(later.sendArguments({"c"}, "/tmp", nullptr, 2000ms), SendStatus::Delivered);
  EXPECT_EQ(primary.handled(later, "out of range"), 0);
}

// Runs the owner's loop as a program would, poll() on its wait handle, until `done` holds or
// 30 s have passed; answers how often the loop woke.
int runLoop(SingleInstance& owner, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  int wakes = 0;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    pollfd ready{owner.fd(), POLLIN, 0};
    const auto limit = owner.pollTimeout();
    ::poll(&ready, 1, limit.count() < 0 ? 1000 : static_cast<int>(limit.count()));
    owner.processEvents();
    ++wakes;
  }
  EXPECT_TRUE(done()) << "no result within 30 s";
  return wakes;
}

struct Result {
  SendStatus status;
  std::string reply;
};

TEST(SendAsync, EachResultArrivesOnceFromTheLoop) {
  Primary primary;
  SingleInstance later(primary.id);
  ASSERT_TRUE(later.ok()) << later.error();
  std::map<std::uint64_t, std::vector<Result>> results;
  auto keep = [&](std::uint64_t& id) {
    return [&results, &id](SendStatus status, const std::string& reply) {
      results[id].push_back({status, reply});
    };
  };
  std::uint64_t answered = 0;
  std::uint64_t slow = 0;
  std::uint64_t refused = 0;
  answered = later.sendMessageAsync("answer:from afar", keep(answered));
  slow = later.sendMessageAsync("act:sleep 4000 slow", keep(slow), 2000ms);
  refused = later.sendMessageAsync("", keep(refused));
  EXPECT_EQ(answered, 1u);
  EXPECT_EQ(slow, 2u);
  EXPECT_EQ(refused, 3u);
  // Never from inside the call.
  EXPECT_TRUE(results.empty());
  runLoop(later, [&] { return results.size() == 3; });
  ASSERT_EQ(results[answered].size(), 1u);
  EXPECT_EQ(results[answered][0].status, SendStatus::Delivered);
  EXPECT_EQ(results[answered][0].reply, "from afar");
  ASSERT_EQ(results[slow].size(), 1u);
  EXPECT_EQ(results[slow][0].status, SendStatus::Accepted);
  ASSERT_EQ(results[refused].size(), 1u);
  EXPECT_EQ(results[refused][0].status, SendStatus::Refused);

  // Never taken: withdrawn at its bound, and never handled.
  primary.stop();
  std::uint64_t stopped = 0;
  stopped = later.sendMessageAsync("never taken", keep(stopped), 1000ms);
  runLoop(later, [&] { return results.count(stopped) == 1; });
  EXPECT_EQ(results[stopped][0].status, SendStatus::TimedOut);
  EXPECT_EQ(primary.handled(later, "never taken"), 0);

  // The primary itself has nobody to send to.
  SingleInstance alone(uniqueName("org.example.Alone"));
  ASSERT_TRUE(alone.isPrimaryInstance());
  std::vector<SendStatus> own;
  alone.sendMessageAsync("to nobody",
                         [&](SendStatus status, const std::string&) { own.push_back(status); });
  runLoop(alone, [&] { return !own.empty(); });
  EXPECT_THAT(own, ::testing::ElementsAre(SendStatus::NoSuchPeer));
  for (const auto& [id, got] : results) {
    EXPECT_EQ(got.size(), 1u) << "send " << id;
  }
}

// Several at once, each answered once; the loop sleeps while they are under way, waking about
// once per result rather than spinning.
TEST(SendAsync, SeveralInFlightAndAnIdleLoopSleeps) {
  constexpr int kSends = 4;
  Primary primary;
  SingleInstance later(primary.id);
  ASSERT_TRUE(later.ok()) << later.error();
  std::vector<std::string> texts;
  std::map<std::uint64_t, std::vector<SendStatus>> results;
  for (int i = 0; i < kSends; ++i) {
    texts.push_back("act:sleep 700 " + uniqueName("together"));
    auto id = std::make_shared<std::uint64_t>(0);
    *id = later.sendMessageAsync(
        texts.back(),
        [&results, id](SendStatus status, const std::string&) { results[*id].push_back(status); });
  }
  const int wakes = runLoop(later, [&] { return results.size() == kSends; });
  EXPECT_LT(wakes, 10 * kSends);
  for (const auto& [id, got] : results) {
    ASSERT_EQ(got.size(), 1u) << "send " << id;
    EXPECT_TRUE(got[0] == SendStatus::Delivered || got[0] == SendStatus::Accepted)
        << quorvane::to_string(got[0]);
  }
  EXPECT_THAT(primary.handledEach(later, texts), ::testing::Each(1));
}

// Destroyed with a send under way: the destructor waits for it, calls nothing, and the
// message is handled once.
TEST(SendAsync, DestroyedWithOneInFlight) {
  Primary primary;
  const std::string text = "act:sleep 1500 " + uniqueName("in-flight");
  int called = 0;
  {
    SingleInstance later(primary.id);
    ASSERT_TRUE(later.ok()) << later.error();
    later.sendMessageAsync(text, [&](SendStatus, const std::string&) { ++called; });
  }
  EXPECT_EQ(called, 0);
  SingleInstance next(primary.id);
  ASSERT_FALSE(next.isPrimaryInstance());
  EXPECT_EQ(primary.handled(next, text), 1);
}

// The Qt later copy: a bound, the results as a signal from its loop, a command line's answer,
// and an object destroyed with a send under way.
TEST(SendAsyncQt, ResultsArriveAsASignal) {
  Primary primary;
  auto later = startQtPeer("core", "single", primary.id);
  ASSERT_EQ(later->readLine(), "secondary");
  later->writeLine("async 5000 " + toHex("answer:qt"));
  EXPECT_EQ(later->readLine(), "sent 1");
  EXPECT_EQ(later->readLine(20s), "result 1 Delivered reply " + toHex("qt"));
  later->writeLine("async 0 " + toHex("out of range"));
  EXPECT_EQ(later->readLine(), "sent 2");
  EXPECT_EQ(later->readLine(20s), "result 2 Refused reply ");
  later->writeLine("asktimed 2000 " + toHex("act:sleep 4000 bounded"));
  EXPECT_EQ(later->readLine(20s), "status Accepted reply ");
  later->writeLine("argsask x" + toHex("/") + " x" + toHex("answer:args"));
  EXPECT_EQ(later->readLine(20s), "status Delivered reply " + toHex("args"));
  const std::string dropped = "act:sleep 1000 " + uniqueName("dropped");
  later->writeLine("asyncdrop 8000 " + toHex(dropped));
  EXPECT_EQ(later->readLine(), "sent 3");
  EXPECT_EQ(later->readLine(20s), "dropped");
  SingleInstance next(primary.id);
  EXPECT_EQ(primary.handled(next, dropped), 1);
  // No result line came for the dropped send.
  later->writeLine("quit");
  EXPECT_EQ(later->readLine(), std::nullopt);
}

}  // namespace
}  // namespace qv::test
