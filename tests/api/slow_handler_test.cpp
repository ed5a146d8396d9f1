// Receivers whose handlers take their time, across real processes: a Qt program whose slot
// sleeps, shows a modal message box, runs a nested loop or is stopped, and the senders that
// wait on it (the plain API, a SingleInstance's later copy, the quorvane command). A sender is
// told Delivered or Accepted for every text the receiver has taken, within its bound, and
// TimedOut only for a text that is never handled, not even once the receiver resumes.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <quorvane/messenger.h>

#include "tests/api/api_test_support.h"

namespace qv::test {
namespace {

using quorvane::Messenger;
using quorvane::SendStatus;

// The sender's bound and what a busy machine may add to it.
constexpr auto kWithinTheBound = 5s + 1500ms;

// Texts up to this long travel inside the request; longer ones in a property.
constexpr std::size_t kInlineLimit = 200;

enum class Handler {
  AtOnce,
  Sleeps3s,
  Sleeps7s,
  Modal7s,
  NestedLoop7s,
  StoppedBefore,
  StoppedAfter
};
enum class Carry { Inline, Property };

struct Row {
  const char* name;
  Handler handler;
  Carry carry;
  std::vector<SendStatus> allowed;
  int handled;  // how often the handler runs on the text, also after the receiver resumes
};

const char* orderOf(Handler handler) {
  switch (handler) {
    case Handler::AtOnce:
      return "act:none";
    case Handler::Sleeps3s:
      return "act:sleep 3000";
    case Handler::Sleeps7s:
      return "act:sleep 7000";
    case Handler::Modal7s:
      return "act:modal 7000";
    case Handler::NestedLoop7s:
      return "act:loop 7000";
    case Handler::StoppedBefore:
      return "act:none";
    case Handler::StoppedAfter:
      return "act:stop";
  }
  return "";
}

// The order, then enough to make the text of its form.
std::string textOf(const Row& row, const std::string& tag) {
  std::string text = std::string(orderOf(row.handler)) + " " + tag;
  if (row.carry == Carry::Property) {
    text.resize(kInlineLimit + 100, '.');
  }
  return text;
}

class SlowHandler : public ::testing::TestWithParam<Row> {};

TEST_P(SlowHandler, ItsSenderIsToldTheTruthWithinItsBound) {
  const Row& row = GetParam();
  Messenger sender(uniqueName("Sender"));
  ASSERT_TRUE(sender.ok()) << sender.error();
  const std::string name = uniqueName("Slow");
  auto peer = startQtPeer("widgets", "messenger", toHex(name));
  ASSERT_EQ(peer->readLine(), "messenger");
  ASSERT_TRUE(awaitPeer(sender, name));
  const std::string text = textOf(row, uniqueName(row.name));
  ASSERT_EQ(text.size() > kInlineLimit, row.carry == Carry::Property);

  if (row.handler == Handler::StoppedBefore) {
    peer->signal(SIGSTOP);
    ASSERT_TRUE(awaitStopped(peer->pid()));
  }
  const auto started = std::chrono::steady_clock::now();
  const SendStatus status = sender.send(name, text);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(std::find(row.allowed.begin(), row.allowed.end(), status) != row.allowed.end())
      << quorvane::to_string(status);
  EXPECT_LT(took, kWithinTheBound)
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";

  if (row.handler == Handler::StoppedAfter) {
    // The handler stops itself once it has the text; stopped it is before the send returns.
    ASSERT_TRUE(awaitStopped(peer->pid()));
  }
  if (row.handler == Handler::StoppedBefore || row.handler == Handler::StoppedAfter) {
    peer->signal(SIGCONT);
  }
  const std::string marker = "marker " + uniqueName(row.name);
  const SendStatus markerStatus = sender.send(name, marker);
  EXPECT_TRUE(markerStatus == SendStatus::Delivered || markerStatus == SendStatus::Accepted)
      << quorvane::to_string(markerStatus);
  EXPECT_EQ(handledBefore(*peer, text, marker), row.handled);
}

const SendStatus kDelivered = SendStatus::Delivered;
const SendStatus kAccepted = SendStatus::Accepted;

INSTANTIATE_TEST_SUITE_P(
    Handlers, SlowHandler,
    ::testing::Values(
        Row{"AtOnceInline", Handler::AtOnce, Carry::Inline, {kDelivered}, 1},
        Row{"AtOnceProperty", Handler::AtOnce, Carry::Property, {kDelivered}, 1},
        Row{"Sleeps3sInline", Handler::Sleeps3s, Carry::Inline, {kDelivered, kAccepted}, 1},
        Row{"Sleeps3sProperty", Handler::Sleeps3s, Carry::Property, {kDelivered, kAccepted}, 1},
        Row{"Sleeps7sInline", Handler::Sleeps7s, Carry::Inline, {kAccepted}, 1},
        Row{"Sleeps7sProperty", Handler::Sleeps7s, Carry::Property, {kAccepted}, 1},
        Row{"Modal7sInline", Handler::Modal7s, Carry::Inline, {kAccepted}, 1},
        Row{"Modal7sProperty", Handler::Modal7s, Carry::Property, {kAccepted}, 1},
        Row{"NestedLoop7sInline", Handler::NestedLoop7s, Carry::Inline, {kAccepted}, 1},
        Row{"NestedLoop7sProperty", Handler::NestedLoop7s, Carry::Property, {kAccepted}, 1},
        Row{"StoppedBeforeInline",
            Handler::StoppedBefore,
            Carry::Inline,
            {SendStatus::TimedOut},
            0},
        Row{"StoppedBeforeProperty",
            Handler::StoppedBefore,
            Carry::Property,
            {SendStatus::TimedOut},
            0},
        Row{"StoppedAfterInline", Handler::StoppedAfter, Carry::Inline, {kAccepted}, 1},
        Row{"StoppedAfterProperty", Handler::StoppedAfter, Carry::Property, {kAccepted}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// A later copy of a single-instance program hands its message to a primary whose slot takes
// 7 s: it is told the message was taken, in time, and the primary handles it once.
TEST(SlowHandlerSingleInstance, ALaterCopyIsToldItsMessageWasTaken) {
  const std::string id = uniqueName("org.example.Slow");
  auto primary = startQtPeer("widgets", "single", id);
  ASSERT_EQ(primary->readLine(), "primary");
  auto later = startQtPeer("core", "single", id);
  ASSERT_EQ(later->readLine(), "secondary");
  for (const std::string order : {"act:sleep 7000", "act:modal 7000"}) {
    SCOPED_TRACE(order);
    const std::string message = order + " " + uniqueName("for-the-primary");
    const auto started = std::chrono::steady_clock::now();
    later->writeLine("send " + toHex(message));
    const std::optional<std::string> said = later->readLine(20s);
    EXPECT_LT(std::chrono::steady_clock::now() - started, kWithinTheBound);
    EXPECT_TRUE(said == "status Delivered" || said == "status Accepted") << said.value_or("-");
    const std::string marker = "marker " + uniqueName("after");
    later->writeLine("send " + toHex(marker));
    const std::optional<std::string> markerSaid = later->readLine(20s);
    EXPECT_TRUE(markerSaid == "status Delivered" || markerSaid == "status Accepted")
        << markerSaid.value_or("-");
    EXPECT_EQ(handledBefore(*primary, message, marker), 1);
  }
}

// The command sends to a 7 s handler, a short text and a long one (which it puts in a property)
// at once: both exit 0 within the bound, and neither text is handled twice.
TEST(SlowHandlerCommand, SendsToASevenSecondHandlerSucceed) {
  Messenger observer(uniqueName("Observer"));
  ASSERT_TRUE(observer.ok()) << observer.error();
  struct Send {
    std::string name;
    std::unique_ptr<ChildProcess> peer;
    std::string text;
    std::string path;
    std::unique_ptr<ChildProcess> command;
  };
  std::vector<Send> sends(2);
  for (std::size_t i = 0; i < sends.size(); ++i) {
    Send& send = sends[i];
    send.name = uniqueName("Slow");
    send.peer = startQtPeer("widgets", "messenger", toHex(send.name));
    ASSERT_EQ(send.peer->readLine(), "messenger");
    ASSERT_TRUE(awaitPeer(observer, send.name));
    send.text = "act:sleep 7000 " + uniqueName("cli");
    if (i == 1) {
      send.text.resize(kInlineLimit + 300, '.');
      char path[] = "/tmp/quorvane-slow-XXXXXX";
      ::close(::mkstemp(path));
      send.path = path;
      std::ofstream(send.path, std::ios::binary) << send.text;
    }
  }
  const auto started = std::chrono::steady_clock::now();
  for (Send& send : sends) {
    send.command = std::make_unique<ChildProcess>(
        send.path.empty()
            ? std::vector<std::string>{QUORVANE_PATH, "send", "--to", send.name, send.text}
            : std::vector<std::string>{QUORVANE_PATH, "send", "--to", send.name, "--file",
                                       send.path});
  }
  for (Send& send : sends) {
    SCOPED_TRACE(send.path.empty() ? "inline" : "from a file");
    EXPECT_EQ(send.command->wait(20s), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, kWithinTheBound);
  }
  for (Send& send : sends) {
    const std::string marker = "marker " + uniqueName("after");
    EXPECT_EQ(observer.send(send.name, marker), SendStatus::Delivered);
    EXPECT_EQ(handledBefore(*send.peer, send.text, marker), 1);
    if (!send.path.empty()) {
      ::unlink(send.path.c_str());
    }
  }
}

}  // namespace
}  // namespace qv::test
