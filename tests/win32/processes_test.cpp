// Windows programs meeting on the win32 desktop as real processes: the command and a program
// on the public API exchange texts and acknowledgements both ways, two commands do, a send to
// a name nobody has fails as on Linux, the list names each control's program and process, and
// copies of a program elect one primary among them. Every process runs on the test program's
// own desktop, which its children inherit, so parallel tests never meet.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <quorvane/messenger.h>
#include <quorvane/single_instance.h>

#include "platform/base/process.h"
#include "platform/winsys/window_system.h"
#include "tests/api/hex.h"
#include "tests/support/windows_child.h"

namespace qv::test {
namespace {

using namespace std::chrono_literals;
using quorvane::Messenger;
using quorvane::Peer;
using quorvane::SendStatus;
using quorvane::SingleInstance;
using ::testing::ElementsAre;

// The test's helpers lie beside it, with the run time's DLLs.
const std::string kQuorvane = besideThisProgram("quorvane.exe");
const std::string kSinglePeer = besideThisProgram("single_peer.exe");

std::string uniqueName(const std::string& stem) {
  static int count = 0;
  return stem + "-" + std::to_string(base::processId()) + "-" + std::to_string(++count);
}

// Whether `line` is `prefix` and then the eight upper-case hexadecimal digits that end an
// acknowledgement's party.
bool endsInAckDigits(const std::string& line, const std::string& prefix) {
  if (line.size() != prefix.size() + 8 || line.compare(0, prefix.size(), prefix) != 0) {
    return false;
  }
  return line.find_first_not_of("0123456789ABCDEF", prefix.size()) == std::string::npos;
}

bool serveUntil(Messenger& messenger, const std::function<bool()>& done,
                std::chrono::milliseconds within = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    messenger.processEvents(20ms);
  }
  return done();
}

std::optional<Peer> findPeer(const Messenger& messenger, const std::string& name) {
  for (const Peer& peer : messenger.peers()) {
    if (peer.name == name) {
      return peer;
    }
  }
  return std::nullopt;
}

std::optional<Peer> awaitPeer(Messenger& messenger, const std::string& name) {
  std::optional<Peer> found;
  serveUntil(messenger, [&] { return (found = findPeer(messenger, name)).has_value(); });
  return found;
}

// `quorvane listen --as NAME`, up once the observer finds it.
std::unique_ptr<WindowsChild> startListener(Messenger& observer, const std::string& name,
                                            std::vector<std::string> extra = {}) {
  std::vector<std::string> args{kQuorvane, "listen", "--as", name};
  args.insert(args.end(), extra.begin(), extra.end());
  auto child = std::make_unique<WindowsChild>(args);
  EXPECT_TRUE(awaitPeer(observer, name)) << "listener " << name << " never showed up";
  return child;
}

// Every test here runs on the win32 desktop, named as a user would name it; a build without
// it has nothing to run them on.
class Win32Processes : public ::testing::Test {
 protected:
  void SetUp() override {
    bool built = false;
    for (const winsys::BackendEntry* entry : winsys::backends()) {
      built = built || entry->name == "win32";
    }
    if (!built) {
      GTEST_SKIP() << "this build has no win32 desktop";
    }
    _putenv_s("QUORVANE_DESKTOP", "win32");
  }
};

TEST_F(Win32Processes, TheCommandAndAProgramExchangeTextsAndAcknowledgementsBothWays) {
  Messenger program(uniqueName("Program"));
  ASSERT_TRUE(program.ok()) << program.error();
  const std::string listenerName = uniqueName("Listener");
  auto listener = startListener(program, listenerName, {"--count", "2"});
  // Characters the ANSI code page has no room for, on the command line and back.
  const std::string text =
      "Gr\xC3\xBC\xC3\x9F"
      "e \xE2\x82\xAC \xF0\x9F\x98\x80\nline two";

  EXPECT_EQ(program.send(listenerName, text), SendStatus::Delivered);
  EXPECT_EQ(listener->readLine(),
            "MessageReceived: Gr\xC3\xBC\xC3\x9F"
            "e \xE2\x82\xAC \xF0\x9F\x98\x80\\nline two");
  std::vector<Peer> answered;
  program.onAckReceived([&](const Peer& from) { answered.push_back(from); });
  EXPECT_EQ(program.requestAck(listenerName), SendStatus::Delivered);
  EXPECT_TRUE(serveUntil(program, [&] { return !answered.empty(); }));
  ASSERT_EQ(answered.size(), 1u);
  EXPECT_EQ(answered[0].name, listenerName);
  EXPECT_EQ(answered[0].program, "quorvane.exe");
  EXPECT_EQ(answered[0].pid, listener->pid());
  const auto requested = listener->readLine().value_or("");
  EXPECT_TRUE(endsInAckDigits(requested, "ACKRequested: " + program.name() + ":")) << requested;
  EXPECT_EQ(listener->wait(), 0);

  std::vector<std::string> received;
  program.onMessage([&](const std::string& got) { received.push_back(got); });
  WindowsChild sender({kQuorvane, "send", "--to", program.name(), text});
  EXPECT_TRUE(serveUntil(program, [&] { return !received.empty(); }));
  EXPECT_EQ(sender.wait(), 0);
  EXPECT_THAT(received, ElementsAre(text));
  EXPECT_THAT(sender.errors(), ::testing::IsEmpty());

  std::vector<Peer> askers;
  program.onAckRequested([&](const Peer& from) { askers.push_back(from); });
  WindowsChild asker({kQuorvane, "ack", "--to", program.name(), "--as", "Asker"});
  EXPECT_TRUE(serveUntil(program, [&] { return asker.hasLine(); }));
  const auto reply = asker.readLine().value_or("");
  EXPECT_EQ(asker.wait(), 0);
  EXPECT_TRUE(endsInAckDigits(reply, "ACK_RECIEVED:" + program.name() + ":")) << reply;
  ASSERT_EQ(askers.size(), 1u);
  EXPECT_EQ(askers[0].name, "Asker");
  EXPECT_EQ(askers[0].pid, asker.pid());
  EXPECT_THAT(received, ElementsAre(text)) << "an acknowledgement is no message";
}

TEST_F(Win32Processes, TwoCommandsExchangeATextAndAnAcknowledgement) {
  Messenger observer(uniqueName("Observer"));
  ASSERT_TRUE(observer.ok()) << observer.error();
  const std::string name = uniqueName("Inbox");
  auto listener = startListener(observer, name, {"--count", "2"});

  const Finished sent = runToEnd({kQuorvane, "send", "--to", name, "hello\tthere"});
  EXPECT_EQ(sent.status, 0);
  EXPECT_THAT(sent.errors, ::testing::IsEmpty());
  EXPECT_EQ(listener->readLine(), "MessageReceived: hello\\tthere");

  const Finished acked = runToEnd({kQuorvane, "ack", "--to", name, "--as", "Asker"});
  EXPECT_EQ(acked.status, 0);
  ASSERT_EQ(acked.lines.size(), 1u);
  EXPECT_TRUE(endsInAckDigits(acked.lines[0], "ACK_RECIEVED:" + name + ":")) << acked.lines[0];
  const auto requested = listener->readLine().value_or("");
  EXPECT_TRUE(endsInAckDigits(requested, "ACKRequested: Asker:")) << requested;
  EXPECT_EQ(listener->wait(), 0);
}

// As on Linux: status 3 and one line that names the peer nobody has.
TEST_F(Win32Processes, ASendOrRequestToANameNobodyHasEndsWithStatusThree) {
  const std::string name = uniqueName("Nobody");
  const std::string missing = "quorvane: not sent: no control named \"" + name + "\" is running";
  const Finished sent = runToEnd({kQuorvane, "send", "--to", name, "anyone?"});
  EXPECT_EQ(sent.status, 3);
  EXPECT_THAT(sent.errors, ElementsAre(missing));
  const Finished acked = runToEnd({kQuorvane, "ack", "--to", name});
  EXPECT_EQ(acked.status, 3);
  EXPECT_THAT(acked.lines, ::testing::IsEmpty());
  EXPECT_THAT(acked.errors, ::testing::Contains(::testing::HasSubstr(name)));
}

TEST_F(Win32Processes, TheListNamesEachControlWithItsWindowProgramAndProcess) {
  Messenger observer(uniqueName("Observer"));
  ASSERT_TRUE(observer.ok()) << observer.error();
  std::vector<std::string> names;
  std::vector<std::unique_ptr<WindowsChild>> listeners;
  for (int i = 0; i < 2; ++i) {
    names.push_back(uniqueName("Listed"));
    listeners.push_back(startListener(observer, names.back()));
  }
  const Finished listed = runToEnd({kQuorvane, "list"});
  EXPECT_EQ(listed.status, 0);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto peer = findPeer(observer, names[i]);
    ASSERT_TRUE(peer) << names[i];
    const std::string line = names[i] + "\thwnd:" + std::to_string(peer->window) +
                             "\tprogram:quorvane.exe\tpid:" + std::to_string(listeners[i]->pid());
    EXPECT_THAT(listed.lines, ::testing::Contains(line));
  }
  EXPECT_THAT(listed.lines, ::testing::Contains(::testing::StartsWith(observer.name() + "\t")));
}

// A copy of the program that joins the election for `id`; it says which copy it is.
std::unique_ptr<WindowsChild> startCopy(const std::string& id,
                                        std::vector<std::string> extra = {}) {
  std::vector<std::string> args{kSinglePeer, toHex(id)};
  args.insert(args.end(), extra.begin(), extra.end());
  return std::make_unique<WindowsChild>(args);
}

TEST_F(Win32Processes, CopiesStartedTogetherElectOnePrimaryWhichTheOthersReach) {
  constexpr int kRounds = 3;
  constexpr int kCopies = 4;
  for (int round = 0; round < kRounds; ++round) {
    const std::string id = uniqueName("org.example.Together");
    std::vector<std::unique_ptr<WindowsChild>> copies;
    for (int i = 0; i < kCopies; ++i) {
      copies.push_back(startCopy(id, {"--wait-go"}));
    }
    // Each is up and waiting; the word reaches them all at once.
    for (auto& copy : copies) {
      copy->writeLine("go");
    }
    WindowsChild* primary = nullptr;
    int primaries = 0;
    for (auto& copy : copies) {
      const auto said = copy->readLine();
      ASSERT_TRUE(said == "primary" || said == "secondary") << said.value_or("(nothing)");
      if (said == "primary") {
        primary = copy.get();
        ++primaries;
      }
    }
    ASSERT_EQ(primaries, 1) << "round " << round;

    const std::string message =
        "\"C:\\Users\\\xC3\xA9t\xC3\xA9\\notes.txt\" " + std::to_string(round);
    auto later = startCopy(id, {"--send", toHex(message)});
    EXPECT_EQ(later->readLine(), "secondary");
    EXPECT_EQ(later->readLine(), "status Delivered");
    EXPECT_EQ(later->wait(), 0);
    EXPECT_EQ(primary->readLine(), "message " + toHex(message));
    primary->closeInput();
    EXPECT_EQ(primary->wait(), 0);
  }
}

TEST_F(Win32Processes, APrimaryThatWasKilledMakesWayForTheNextCopy) {
  Messenger observer(uniqueName("Observer"));
  ASSERT_TRUE(observer.ok()) << observer.error();
  const std::string id = uniqueName("org.example.Crash");
  auto first = startCopy(id);
  ASSERT_EQ(first->readLine(), "primary");
  ASSERT_TRUE(awaitPeer(observer, SingleInstance::primaryName(id)));
  first->kill();
  // Its windows go with its process, and its claim with them.
  ASSERT_TRUE(
      serveUntil(observer, [&] { return !findPeer(observer, SingleInstance::primaryName(id)); }));

  auto second = startCopy(id);
  ASSERT_EQ(second->readLine(), "primary");
  auto third = startCopy(id, {"--send", toHex("to the new one")});
  EXPECT_EQ(third->readLine(), "secondary");
  EXPECT_EQ(third->readLine(), "status Delivered");
  EXPECT_EQ(second->readLine(), "message " + toHex("to the new one"));
}

}  // namespace
}  // namespace qv::test
