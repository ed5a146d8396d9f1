// A real control in a program of its own, and senders elsewhere on the display: what reaches
// the control while its handler runs, yields or waits inside a send of its own, in which order,
// and what each sender is told. Every order of events here is forced by the test; nothing
// relies on how long anything takes.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/winsys/x11/x11_desktop.h"
#include "tests/platform/winsys_x11/x11_test_support.h"
#include "tests/support/child_process.h"

namespace qv::winsys {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using testing::pattern;
using testing::RawClient;
using testing::uniqueName;

constexpr auto kPatience = 20s;

// The control's LastSendStatus values, as the peer prints them.
const std::string kSentDelivered = "SENT 0";
const std::string kSentAccepted = "SENT 1";

// The control_peer program and the windows of the control it hosts.
struct ControlPeer {
  explicit ControlPeer(const std::string& controlName)
      : name(controlName), process({CONTROL_PEER_PATH, controlName}) {
    std::istringstream ready(process.readLine().value_or(""));
    std::string word;
    ready >> word >> box >> inner >> outer >> host >> form >> main;
    EXPECT_EQ(word, "READY");
  }
  std::string line() { return process.readLine().value_or("(nothing)"); }

  std::string name;
  ChildProcess process;
  Hwnd box = 0, inner = 0, outer = 0, host = 0, form = 0, main = 0;
};

class ControlPeerTest : public ::testing::Test {
 protected:
  void SetUp() override { desktop = X11Desktop::create(std::getenv("DISPLAY")); }

  // A send from a thread of its own, which is a client of its own on the display.
  std::future<SetTextStatus> sendAside(Hwnd window, std::string text) {
    return std::async(std::launch::async,
                      [this, window, text] { return desktop->sendSetText(window, text); });
  }
  static bool answered(std::future<SetTextStatus>& send) {
    return send.wait_for(kPatience) == std::future_status::ready;
  }

  std::shared_ptr<WindowSystem> desktop;
};

// A set-text addressed to a frame, the control's host or a top-level of the program would
// rename it: the control would carry another name, or drop out of every walk.
TEST_F(ControlPeerTest, ATextFromElsewhereRenamesNoWindowOfTheControl) {
  ControlPeer peer(uniqueName("Named"));
  const struct {
    const char* label;
    Hwnd window;
  } windows[] = {
      {"inner frame", peer.inner}, {"outer frame", peer.outer},       {"control host", peer.host},
      {"form", peer.form},         {"hidden main window", peer.main},
  };
  std::vector<std::string> captions;
  for (const auto& w : windows) {
    ASSERT_GT(w.window, 0) << w.label;
    captions.push_back(desktop->getWindowText(w.window));
  }
  EXPECT_EQ(captions[0], peer.name);
  EXPECT_EQ(captions[1], "QuorvaneStaticFrame");

  for (std::size_t i = 0; i < std::size(windows); ++i) {
    // Both forms of the request: inside the messages, and in a property.
    for (const std::string& text : {std::string("renamed"), pattern(300)}) {
      SCOPED_TRACE(std::string(windows[i].label) + ", " + std::to_string(text.size()) + " bytes");
      EXPECT_EQ(desktop->sendSetText(windows[i].window, text), SetTextStatus::Malformed);
      EXPECT_EQ(desktop->getWindowText(windows[i].window), captions[i]);
    }
  }
  EXPECT_EQ(desktop->sendSetText(peer.box, "for the box"), SetTextStatus::Processed);
  EXPECT_EQ(peer.line(), "RECEIVED for the box") << "the refused texts reached nobody";
}

// Four senders write to a box whose handler takes as long as the test says. Each learns of
// its own text once its handling is over, while the next one's is still going on.
TEST_F(ControlPeerTest, EachTextOfABurstIsAnsweredWhenItsOwnHandlingEnds) {
  ControlPeer peer(uniqueName("Slow"));
  std::vector<std::future<SetTextStatus>> senders;
  senders.push_back(sendAside(peer.box, "hold 1"));
  ASSERT_EQ(peer.line(), "RECEIVED hold 1");
  for (int n = 2; n <= 4; ++n) {
    senders.push_back(sendAside(peer.box, "hold " + std::to_string(n)));
    ASSERT_EQ(peer.line(), "ARRIVED") << "text " << n << " waits for the first handler";
  }
  for (std::size_t n = 0; n < senders.size(); ++n) {
    SCOPED_TRACE("text " + std::to_string(n + 1));
    peer.process.writeLine("next");
    if (n + 1 < senders.size()) {
      EXPECT_EQ(peer.line(), "RECEIVED hold " + std::to_string(n + 2))
          << "the next text's handling has begun, and holds until told";
    }
    ASSERT_TRUE(answered(senders[n])) << "its sender waits for the texts behind it";
    const SetTextStatus status = senders[n].get();
    if (n == 0) {
      EXPECT_EQ(status, SetTextStatus::Processed);
    } else {
      // A queued text may have been accepted early, if its handling came late.
      EXPECT_TRUE(status == SetTextStatus::Processed || status == SetTextStatus::Accepted)
          << ::testing::PrintToString(status);
    }
  }
}

// The handler waits inside a send of its own to a peer that does not answer until the test
// lets it. Texts that two other programs send meanwhile are neither lost nor written into the
// handler's way: they are accepted at once and delivered, in order, after the handler.
TEST_F(ControlPeerTest, TextsThatArriveWhileTheHandlerWaitsInASendAreKeptInOrder) {
  ControlPeer peer(uniqueName("Nested"));
  RawClient silent;
  const xcb_window_t target = silent.window(silent.root);
  silent.sync();
  const std::string order = "send " + std::to_string(target) + " ping";
  std::future<SetTextStatus> trigger = sendAside(peer.box, order);
  ASSERT_EQ(peer.line(), "RECEIVED " + order);
  std::optional<xcb_client_message_event_t> request =
      silent.awaitMessage(silent.atom("_QUORVANE_SETTEXT"), kPatience);
  ASSERT_TRUE(request) << "the handler's send never came";

  EXPECT_EQ(desktop->sendSetText(peer.box, "one"), SetTextStatus::Accepted);
  std::future<SetTextStatus> other = sendAside(peer.box, "two");
  ASSERT_TRUE(answered(other));
  EXPECT_EQ(other.get(), SetTextStatus::Accepted);

  // Now the silent peer answers the handler's send, as processed.
  const uint8_t* head = request->data.data8;
  auto word = [](const uint8_t* at) {
    return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
  };
  const xcb_window_t replyWindow = word(head);
  const uint32_t serial = word(head + 4);
  silent.send(replyWindow, silent.atom("_QUORVANE_SETTEXT_DONE"), 32, replyWindow,
              {target, 0, serial, 0, 0});
  silent.sync();
  EXPECT_EQ(peer.line(), kSentDelivered);
  ASSERT_TRUE(answered(trigger));
  EXPECT_EQ(trigger.get(), SetTextStatus::Processed);
  EXPECT_EQ(peer.line(), "RECEIVED one");
  EXPECT_EQ(peer.line(), "RECEIVED two");
}

// A handler that runs on and on (here it yields until the test lets it return): its own
// sender and the one queued behind it are both told Accepted before their bounds run out,
// and the queued text is still delivered once the handler returns.
TEST_F(ControlPeerTest, ALongHandlingAcceptsItsTextAndTheTextsBehindItInTime) {
  ControlPeer peer(uniqueName("Held"));
  std::future<SetTextStatus> handled = sendAside(peer.box, "hold");
  ASSERT_EQ(peer.line(), "RECEIVED hold");
  std::future<SetTextStatus> queued = sendAside(peer.box, "behind it");
  ASSERT_EQ(peer.line(), "ARRIVED");
  ASSERT_TRUE(answered(handled));
  EXPECT_EQ(handled.get(), SetTextStatus::Accepted) << "answered while its handler still runs";
  ASSERT_TRUE(answered(queued));
  EXPECT_EQ(queued.get(), SetTextStatus::Accepted) << "answered while it still waits";
  peer.process.writeLine("next");
  EXPECT_EQ(peer.line(), "RECEIVED behind it");
}

// Two controls whose handlers send to each other at the same moment: neither waits for the
// other, and each gets the other's text once its own handler is done.
TEST_F(ControlPeerTest, TwoHandlersThatSendToEachOtherAtOnceBothGetThrough) {
  ControlPeer a(uniqueName("CrossA"));
  ControlPeer b(uniqueName("CrossB"));
  RawClient starter;
  const std::string toB = "gate " + std::to_string(b.box) + " from A";
  const std::string toA = "gate " + std::to_string(a.box) + " from B";
  starter.inlineRequest(static_cast<xcb_window_t>(a.box), starter.replyWindow, 1, toB,
                        static_cast<uint32_t>(toB.size()));
  starter.inlineRequest(static_cast<xcb_window_t>(b.box), starter.replyWindow, 2, toA,
                        static_cast<uint32_t>(toA.size()));
  ASSERT_EQ(a.line(), "RECEIVED " + toB);
  ASSERT_EQ(b.line(), "RECEIVED " + toA);
  // Both handlers are inside Change; both send now.
  a.process.writeLine("go");
  b.process.writeLine("go");
  for (ControlPeer* peer : {&a, &b}) {
    SCOPED_TRACE(peer->name);
    const std::string sent = peer->line();
    EXPECT_TRUE(sent == kSentAccepted || sent == kSentDelivered) << sent;
  }
  EXPECT_EQ(a.line(), "RECEIVED from B");
  EXPECT_EQ(b.line(), "RECEIVED from A");
  EXPECT_EQ(starter.awaitDone(1, kPatience), 0u);
  EXPECT_EQ(starter.awaitDone(2, kPatience), 0u);
}

}  // namespace
}  // namespace qv::winsys
