// Sending, receiving and the acknowledgement exchange: on one thread, where the receiver runs
// nested in the sender's call, and across threads, where the sender waits for the receiver.
#include <gmock/gmock.h>

#include <atomic>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "control/quorvane.h"
#include "tests/control/desktop_fixture.h"

namespace qv::testing {
namespace {

using control::HandleDigits;
using control::Quorvane;
using ::testing::ElementsAre;

std::string digits(int32_t hwnd) {
  return base::toUtf8(HandleDigits(hwnd));
}

std::shared_ptr<control::clsWindowID> direct(int32_t hwnd) {
  auto record = std::make_shared<control::clsWindowID>();
  control::SetHwnd(*record, hwnd);
  return record;
}

// Two controls on two forms of the test's thread that address each other.
class Exchange : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    form1_ = std::make_unique<host::Form>(u"Form1");
    form2_ = std::make_unique<host::Form>(u"Form2");
    q1_ = &form1_->add<Quorvane>(u"Quorvane1");
    q2_ = &form2_->add<Quorvane>(u"Quorvane2");
    q1_->TargetWindowName(u"Quorvane2");
    q2_->TargetWindowName(u"Quorvane1");
    log_.listen(*form1_);
    log_.listen(*form2_);
  }
  void TearDown() override {
    form2_.reset();
    form1_.reset();
    DesktopTest::TearDown();
  }

  std::unique_ptr<host::Form> form1_, form2_;
  Quorvane* q1_ = nullptr;
  Quorvane* q2_ = nullptr;
  EventLog log_;
};

TEST_F(Exchange, APlainMessageIsHandledBeforeTheSendReturns) {
  std::vector<std::u16string> seenInHandler;
  form2_->onEvent([&](const host::ControlEvent& e) {
    seenInHandler = {e.args.front(), q2_->ReceiveString()};
  });
  EXPECT_TRUE(q1_->SendCmdString(u"payload"));
  EXPECT_EQ(seenInHandler, (std::vector<std::u16string>{u"payload", u"payload"}));
  EXPECT_EQ(q2_->ReceiveString(), u"payload");
  EXPECT_EQ(q2_->boxText(), u"");
}

TEST_F(Exchange, FalseOnlyWhenNoTargetHandleWasFoundOrGiven) {
  EXPECT_FALSE(q1_->SendCmdString(u""));
  EXPECT_FALSE(q1_->SendCmdString(u"x", direct(0)));
  EXPECT_FALSE(q1_->SendCmdString(u"x", direct(-5)));
  q1_->TargetWindowName(u"Nobody");
  EXPECT_FALSE(q1_->SendCmdString(u"x"));
  // The sender is never its own target by name.
  q1_->TargetWindowName(u"Quorvane1");
  EXPECT_FALSE(q1_->SendCmdString(u"x"));
  EXPECT_TRUE(log_.lines.empty());

  // A closed window still counts as a given target.
  const Hwnd gone = desktop().createWindow({"ThunderRT6TextBox", ""});
  desktop().destroyWindow(gone);
  EXPECT_TRUE(q1_->SendCmdString(u"x", direct(gone)));
  EXPECT_TRUE(q1_->SendCmdString(u"direct", direct(q2_->boxHwnd())));
  EXPECT_THAT(log_.lines, ElementsAre("Quorvane2.MessageReceived: direct"));
}

TEST_F(Exchange, TheAcknowledgementReachesTheRequesterBeforeRequestAckReturns) {
  q1_->RequestAck();
  log_.lines.push_back("RequestAck returned");
  EXPECT_THAT(log_.lines, ElementsAre("Quorvane2.ACKRequested: Quorvane1:" + digits(q1_->boxHwnd()),
                                      "Quorvane1.MessageReceived: ACK_RECIEVED:Quorvane2:" +
                                          digits(q2_->boxHwnd()),
                                      "RequestAck returned"));
  EXPECT_EQ(q1_->ReceiveString(), u"ACK_RECIEVED:Quorvane2:" + HandleDigits(q2_->boxHwnd()));
}

TEST_F(Exchange, RequestsAreReadFromTheirLastEightCharacters) {
  // A name with a colon, in lower case, injected straight into the responder's box.
  q1_->LocalWindowName(u"Odd:name");
  q2_->CmdString(u"\u00A7ack_request:odd:NAME:" + HandleDigits(q1_->boxHwnd()));
  EXPECT_THAT(log_.lines, ElementsAre("Quorvane2.ACKRequested: odd:NAME:" + digits(q1_->boxHwnd()),
                                      "Quorvane1.MessageReceived: ACK_RECIEVED:Quorvane2:" +
                                          digits(q2_->boxHwnd())));
}

TEST_F(Exchange, ASelfAddressedRequestIsRaisedButItsReplyMeetsTheGuard) {
  q1_->RequestAck(direct(q1_->boxHwnd()));
  EXPECT_THAT(log_.lines,
              ElementsAre("Quorvane1.ACKRequested: Quorvane1:" + digits(q1_->boxHwnd())));
  EXPECT_NE(q1_->boxText(), u"");  // the reply waits, unprocessed, in the box
}

TEST_F(Exchange, CmdStringFeedsTheOwnBoxBeforeItReturns) {
  const auto before = form1_->propertyChanges().size();
  q1_->CmdString(u"injected");
  EXPECT_THAT(log_.lines, ElementsAre("Quorvane1.MessageReceived: injected"));
  EXPECT_EQ(q1_->CmdString(), u"injected");
  EXPECT_EQ(q1_->ReceiveString(), u"injected");
  EXPECT_THAT(std::vector<std::u16string>(form1_->propertyChanges().begin() + before,
                                          form1_->propertyChanges().end()),
              ElementsAre(u"Quorvane1.CmdString"));
}

TEST_F(Exchange, WritesFromInsideAHandlerOfTheSameThreadAreDropped) {
  int events = 0;
  form1_->onEvent([&](const host::ControlEvent&) {
    if (++events == 1) {
      q1_->CmdString(u"again");  // meets the guard
      q1_->RequestAck();         // its reply meets the guard too
    }
  });
  EXPECT_TRUE(q2_->SendCmdString(u"first"));
  EXPECT_EQ(events, 1);
  EXPECT_EQ(q1_->ReceiveString(), u"first");
  EXPECT_EQ(q1_->CmdString(), u"again");
  EXPECT_EQ(q1_->boxText().substr(0, 14), u"\u00A7ACK_RECIEVED:");
}

// A form with one control on a thread of its own, running its loop until the test ends.
class RemoteForm {
 public:
  explicit RemoteForm(std::u16string name, std::u16string target) {
    std::promise<void> ready;
    thread_ = std::thread([&, name, target] {
      host::Form form(u"Remote");
      Quorvane& q = form.add<Quorvane>(name);
      q.TargetWindowName(target);
      form.onEvent([this](const host::ControlEvent& e) {
        std::lock_guard lock(mutex_);
        events_.push_back(base::toUtf8(e.name) + ": " + base::toUtf8(e.args.front()));
      });
      control_ = &q;
      ready.set_value();
      auto& ws = winsys::activeWindowSystem();
      while (!stop_) {
        ws.waitForWork(std::chrono::milliseconds(5));
        ws.pump();
        runTasks();
      }
    });
    ready.get_future().wait();
  }
  ~RemoteForm() {
    stop_ = true;
    thread_.join();
  }

  // Runs on the form's thread and waits for the result.
  template <class F>
  auto run(F work) {
    std::packaged_task<decltype(work(*control_))()> task([this, work] { return work(*control_); });
    auto result = task.get_future();
    {
      std::lock_guard lock(mutex_);
      tasks_.emplace_back([&task] { task(); });
    }
    return result.get();
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  int32_t boxHwnd() { return control_->boxHwnd(); }

 private:
  void runTasks() {
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard lock(mutex_);
      tasks.swap(tasks_);
    }
    for (auto& task : tasks)
      task();
  }

  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::string> events_;
  Quorvane* control_ = nullptr;
};

TEST_F(Exchange, ControlsOnTwoThreadsExchangeAMessageAndAnAcknowledgement) {
  RemoteForm remote(u"Remote1", u"Quorvane1");
  q1_->TargetWindowName(u"Remote1");

  EXPECT_TRUE(q1_->SendCmdString(u"across"));
  EXPECT_THAT(remote.events(), ElementsAre("MessageReceived: across"));

  q1_->RequestAck();
  // The reply crossed back while the request's send waited.
  EXPECT_THAT(log_.lines, ElementsAre("Quorvane1.MessageReceived: ACK_RECIEVED:Remote1:" +
                                      digits(remote.boxHwnd())));

  // And the other way round: the remote control finds this one by name, while this thread
  // runs its loop.
  auto back = std::async(std::launch::async, [&] {
    return remote.run([](Quorvane& q) { return q.SendCmdString(u"back"); });
  });
  auto& ws = winsys::activeWindowSystem();
  while (back.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    ws.waitForWork(std::chrono::milliseconds(5));
    ws.pump();
  }
  EXPECT_TRUE(back.get());
  EXPECT_EQ(log_.lines.back(), "Quorvane1.MessageReceived: back");
}

TEST_F(Exchange, ATextFromAnotherThreadDuringProcessingIsQueuedNotLost) {
  RemoteForm remote(u"Remote1", u"Quorvane1");
  std::future<bool> lateSend;
  form1_->onEvent([&](const host::ControlEvent& e) {
    log_.lines.push_back("Quorvane1." + base::toUtf8(e.name) + ": " + base::toUtf8(e.args.front()));
    if (!lateSend.valid()) {
      // A peer sends while this control is still busy with the first text; its request is
      // waiting for this thread by the time the handler returns to the final yield.
      lateSend = std::async(std::launch::async, [&] {
        return remote.run([](Quorvane& q) { return q.SendCmdString(u"second"); });
      });
      desktop().waitForWork(std::chrono::seconds(5));
    }
  });
  q1_->CmdString(u"first");
  EXPECT_TRUE(lateSend.get());
  EXPECT_THAT(log_.lines,
              ElementsAre("Quorvane1.MessageReceived: first", "Quorvane1.MessageReceived: second"));
}

TEST_F(Exchange, ManySendersAtOnceAllArriveExactlyOnceInTheirOrder) {
  constexpr int kSenders = 6;
  constexpr int kMessages = 40;
  std::vector<std::vector<int>> received(kSenders);
  std::atomic<int> total{0};
  form1_->onEvent([&](const host::ControlEvent& e) {
    const std::string text = base::toUtf8(e.args.front());
    const auto colon = text.find(':');
    received[std::stoul(text.substr(0, colon))].push_back(std::stoi(text.substr(colon + 1)));
    ++total;
  });

  std::vector<std::thread> senders;
  std::atomic<int> refused{0};
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&, s] {
      host::Form form(u"Sender");
      Quorvane& q = form.add<Quorvane>(u"Sender" + base::fromUtf8(std::to_string(s)));
      q.TargetWindowName(u"Quorvane1");
      for (int m = 0; m < kMessages; ++m) {
        if (!q.SendCmdString(base::fromUtf8(std::to_string(s) + ":" + std::to_string(m)))) {
          ++refused;
        }
      }
    });
  }
  auto& ws = winsys::activeWindowSystem();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (total < kSenders * kMessages && std::chrono::steady_clock::now() < deadline) {
    ws.waitForWork(std::chrono::milliseconds(5));
    ws.pump();
  }
  for (auto& t : senders)
    t.join();

  EXPECT_EQ(refused, 0);
  std::vector<int> expected(kMessages);
  for (int m = 0; m < kMessages; ++m)
    expected[m] = m;
  for (int s = 0; s < kSenders; ++s) {
    EXPECT_EQ(received[s], expected) << "sender " << s;
  }
}

}  // namespace
}  // namespace qv::testing
