// The acknowledgement exchange between programs on a real X server: a program whose handler
// asks its peer for an acknowledgement on every text it is given, a peer that answers, and a
// third program that sends to the asker meanwhile.
#include <gmock/gmock.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "control/quorvane.h"
#include "platform/base/utf.h"
#include "platform/host/form.h"
#include "platform/winsys/x11/x11_desktop.h"
#include "tests/control/hex_text.h"
#include "tests/support/child_process.h"

namespace qv::testing {
namespace {

using control::HandleDigits;
using control::SendStatus;
using ::testing::Each;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

std::string freshName(const std::string& stem) {
  static std::mt19937_64 random{std::random_device{}()};
  return stem + std::to_string(random() % 1000000000);
}

// A control in a process of its own (control_peer), driven line by line.
class Peer {
 public:
  explicit Peer(const std::string& name) : process_({CONTROL_PEER_PATH}) {
    process_.writeLine("name " + toHex(name));
    const auto named = process_.readLine();
    box_ = named && named->rfind("NAMED ", 0) == 0 ? std::stoi(named->substr(6)) : 0;
  }
  ~Peer() {
    process_.closeInput();
    process_.wait();
  }
  int32_t box() const { return box_; }
  // Sends a command and reads the lines printed up to its answer, which is not among them.
  std::vector<std::string> command(const std::string& line, const std::string& answer) {
    process_.writeLine(line);
    std::vector<std::string> before;
    while (const auto next = process_.readLine(std::chrono::seconds(10))) {
      if (*next == answer) {
        return before;
      }
      before.push_back(*next);
    }
    ADD_FAILURE() << "no " << answer << " after " << before.size() << " lines";
    return before;
  }
  std::optional<std::string> readLine() { return process_.readLine(std::chrono::seconds(10)); }

 private:
  test::ChildProcess process_;
  int32_t box_ = 0;
};

std::string decoded(const std::string& line, const std::string& head) {
  return line.rfind(head, 0) == 0 ? fromHex(line.substr(head.size())) : std::string();
}

// This process's own connection to the server, for as long as the test runs.
class OnTheServer {
 public:
  OnTheServer()
      : previous_(winsys::installWindowSystem(winsys::X11Desktop::create(std::getenv("DISPLAY")))) {
  }
  ~OnTheServer() { winsys::installWindowSystem(previous_); }
  OnTheServer(const OnTheServer&) = delete;
  OnTheServer& operator=(const OnTheServer&) = delete;

 private:
  std::shared_ptr<winsys::WindowSystem> previous_;
};

TEST(AcknowledgementExchange, AskedFromInsideAHandlerEndsAndLosesNoText) {
  OnTheServer server;
  const std::string askerName = freshName("Asker");
  const std::string answererName = freshName("Answerer");
  Peer asker(askerName);
  Peer answerer(answererName);
  ASSERT_GT(asker.box(), 0);
  ASSERT_GT(answerer.box(), 0);
  asker.command("target " + toHex(answererName), "TARGET");
  // Bounded, so that an exchange that does not end still lets the test end.
  constexpr int kMostAsks = 200;
  constexpr int kThirdTexts = 30;
  asker.command("ask " + std::to_string(kMostAsks), "ASKING");

  {
    host::Form form(u"Third");
    auto& third = form.add<control::Quorvane>(base::fromUtf8(freshName("Third")));
    third.TargetWindowName(base::fromUtf8(askerName));

    test::ChildProcess start({QUORVANE_PATH, "send", "--to", askerName, "start"});
    std::vector<std::string> thirdTexts;
    for (int i = 0; i < kThirdTexts; ++i) {
      thirdTexts.push_back("third " + std::to_string(i));
      EXPECT_TRUE(third.SendCmdString(base::fromUtf8(thirdTexts.back())));
      EXPECT_THAT(third.LastSendStatus(),
                  ::testing::AnyOf(SendStatus::Delivered, SendStatus::Accepted));
    }
    EXPECT_EQ(start.wait(), 0);

    // Every outside text arrives, and the handler given it asks once.
    std::vector<std::string> texts, asked;
    auto note = [&](const std::string& line) {
      if (line.rfind("TEXT ", 0) == 0) {
        texts.push_back(decoded(line, "TEXT "));
      } else if (line.rfind("ASKED ", 0) == 0) {
        asked.push_back(line.substr(6));
      }
    };
    while (texts.size() < kThirdTexts + 1) {
      const auto line = asker.readLine();
      ASSERT_TRUE(line) << "the asker was given " << texts.size() << " texts";
      note(*line);
    }
    // What is printed up to the round trip is the rest of the exchange.
    for (const auto& line : asker.command("ping", "PONG")) {
      note(line);
    }

    std::vector<std::string> fromThird;
    for (const auto& text : texts) {
      if (text.rfind("third ", 0) == 0) {
        fromThird.push_back(text);
      }
    }
    EXPECT_THAT(fromThird, ElementsAreArray(thirdTexts));
    EXPECT_EQ(texts.size(), kThirdTexts + 1u);
    std::vector<std::string> replies;
    for (const auto& text : texts) {
      if (text.rfind("ACK_RECIEVED:", 0) == 0) {
        replies.push_back(text);
      }
    }
    EXPECT_THAT(replies, IsEmpty());
    // Each request was answered while it waited, and the handler found the answer there.
    const std::string answer =
        "ACK_RECIEVED:" + answererName + ":" + base::toUtf8(HandleDigits(answerer.box()));
    EXPECT_EQ(asked.size(), kThirdTexts + 1u);
    EXPECT_THAT(asked, Each("0 " + toHex(answer)));
  }
  // The answerer was asked once per outside text, no more.
  int requests = 0;
  for (const auto& line : answerer.command("ping", "PONG")) {
    requests += line.rfind("REQUESTED ", 0) == 0 ? 1 : 0;
  }
  EXPECT_EQ(requests, kThirdTexts + 1);
}

}  // namespace
}  // namespace qv::testing
