// Sending, receiving and the acknowledgement exchange: on one thread, where the receiver runs
// nested in the sender's call, and across threads, where the sender waits for the receiver.
#include <gmock/gmock.h>

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <ostream>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "control/quorvane.h"
#include "platform/base/two_way_text.h"
#include "platform/host/user_control.h"
#include "tests/control/desktop_fixture.h"

namespace qv::testing {
namespace {

using control::HandleDigits;
using control::Quorvane;
using control::SendStatus;
using ::testing::ElementsAre;

// The handle as it appears inside request and reply texts, in UTF-8 so that it can be compared
// with log lines.
std::string digits(int32_t hwnd) {
  return base::toUtf8(HandleDigits(hwnd));
}

// A target given by handle: only Hwnd is filled in. The value is not checked, so tests can pass 0,
// a negative number or the handle of a closed window.
std::shared_ptr<control::clsWindowID> direct(int32_t hwnd) {
  auto record = std::make_shared<control::clsWindowID>();
  control::SetHwnd(*record, hwnd);
  return record;
}

// Two controls on two forms of the test's thread that address each other.
class Exchange : public DesktopTest {
 protected:
  void SetUp() override {
    // The desktop must be installed first, because the forms create their windows on it.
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
  // The forms go before the base class puts the previous window system back, so their windows are
  // closed on the desktop that made them. The listeners also hold a pointer to log_, which
  // outlives the forms this way.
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
    // Reads ReceiveString inside the handler to show that it already holds the text when the event
    // is raised. If the event came only after the send returned, the vector would still be empty
    // at the check.
    seenInHandler = {e.args.front(), q2_->ReceiveString()};
  });
  EXPECT_TRUE(q1_->SendCmdString(u"payload"));
  EXPECT_EQ(seenInHandler, (std::vector<std::u16string>{u"payload", u"payload"}));
  EXPECT_EQ(q2_->ReceiveString(), u"payload");
  // The box is emptied once its text has been taken; the text lives on in ReceiveString.
  EXPECT_EQ(q2_->boxText(), u"");
}

// A container that takes texts in UTF-8, as the plain API does: a message reaches it as its
// bytes came, with nothing converted on the way; ReceiveString still reads it in UTF-16.
class Utf8Site final : public host::ContainerSite {
 public:
  std::u16string ambientDisplayName() override { return u"Utf8Site"; }
  bool ambientUserMode() override { return true; }
  void setExtenderProperty(std::u16string_view, bool) override {}
  void propertyChanged(std::u16string_view) override {}
  void raiseEvent(int32_t dispid, std::u16string_view,
                  std::span<const std::u16string> args) override {
    events.push_back(std::to_string(dispid) + " wide " + base::toUtf8(args.front()));
  }
  void raiseTextEvent(int32_t dispid, std::u16string_view, const base::TwoWayText& arg) override {
    events.push_back(std::to_string(dispid) + " utf8 " + arg.utf8());
  }
  std::vector<std::string> events;
};

TEST_F(Exchange, AUtf8ContainerGetsAMessageAsItsBytesCame) {
  const std::string received = std::to_string(Quorvane::kMessageReceivedId);
  const struct {
    std::string sent;
    std::string raised;
    std::u16string receiveString;
  } cases[] = {
      {"plain", received + " utf8 plain", u"plain"},
      {"Gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80",
       received + " utf8 Gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80", u"Gr\u00FC\u00DF \U0001F600"},
      // Bytes from a sender that is not the control: handed on as they are, read as U+FFFD.
      {"caf\xE9 a\x80z", received + " utf8 caf\xE9 a\x80z", u"caf\uFFFD a\uFFFDz"},
      {std::string("cut\0off", 7), received + " utf8 cut", u"cut"},
      // An acknowledgement's prefix is told in any letter case, and loses its "\u00A7".
      {"\xC2\xA7"
       "ack_Recieved:peer:0000002A",
       received + " utf8 ack_Recieved:peer:0000002A", u"ack_Recieved:peer:0000002A"},
  };
  Utf8Site site;
  Quorvane control;
  const Hwnd form = desktop().createWindow({"ThunderRT6FormDC", "Utf8Site"});
  control.hostInitialize();
  control.hostSite(&site, form);
  control.hostInitNew();
  control.hostShow();
  for (const auto& c : cases) {
    site.events.clear();
    EXPECT_EQ(desktop().sendSetText(control.boxHwnd(), c.sent), winsys::SetTextStatus::Processed);
    EXPECT_THAT(site.events, ElementsAre(c.raised)) << c.raised;
    EXPECT_EQ(control.ReceiveString(), c.receiveString) << c.raised;
  }
  control.hostTerminate();
  desktop().destroyWindow(form);
}

TEST_F(Exchange, FalseOnlyWhenNoTargetHandleWasFoundOrGiven) {
  // An empty text is turned down too, although Quorvane2 exists and could be found.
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
  // True says that a handle was given, not that the text arrived. LastSendStatus tells the two
  // apart.
  EXPECT_TRUE(q1_->SendCmdString(u"x", direct(gone)));
  // TargetWindowName still holds the sender's own name, which finds nothing, so this arrives only
  // because a given handle goes before the name.
  EXPECT_TRUE(q1_->SendCmdString(u"direct", direct(q2_->boxHwnd())));
  EXPECT_THAT(log_.lines, ElementsAre("Quorvane2.MessageReceived: direct"));
}

TEST_F(Exchange, TheAcknowledgementReachesTheRequesterBeforeRequestAckReturns) {
  q1_->RequestAck();
  // Marks the moment of return in the same log, so the list below also proves that the reply came
  // before it.
  log_.lines.push_back("RequestAck returned");
  // The request carries the requester's name and handle, the reply those of the responder.
  // ACK_RECIEVED is part of the message text, so its spelling must match exactly.
  EXPECT_THAT(log_.lines, ElementsAre("Quorvane2.ACKRequested: Quorvane1:" + digits(q1_->boxHwnd()),
                                      "Quorvane1.MessageReceived: ACK_RECIEVED:Quorvane2:" +
                                          digits(q2_->boxHwnd()),
                                      "RequestAck returned"));
  EXPECT_EQ(q1_->ReceiveString(), u"ACK_RECIEVED:Quorvane2:" + HandleDigits(q2_->boxHwnd()));
}

TEST_F(Exchange, RequestsAreReadFromTheirLastEightCharacters) {
  // A name with a colon, in lower case, injected straight into the responder's box.
  q1_->LocalWindowName(u"Odd:name");
  // The name itself holds a colon, so a split at the first colon would cut it in two; the handle
  // has to be taken from the end. "odd:NAME" also differs in case from the published name, and
  // names are matched by case, so the reply can only find its way by the handle.
  q2_->CmdString(u"\u00A7ack_request:odd:NAME:" + HandleDigits(q1_->boxHwnd()));
  EXPECT_THAT(log_.lines, ElementsAre("Quorvane2.ACKRequested: odd:NAME:" + digits(q1_->boxHwnd()),
                                      "Quorvane1.MessageReceived: ACK_RECIEVED:Quorvane2:" +
                                          digits(q2_->boxHwnd())));
}

TEST_F(Exchange, ASelfAddressedRequestIsRaisedButItsReplyMeetsTheGuard) {
  // Sender and receiver are the same control, so the reply is written to its box while it is still
  // handling the request. The guard against nested processing stops it there, and no
  // MessageReceived follows.
  q1_->RequestAck(direct(q1_->boxHwnd()));
  EXPECT_THAT(log_.lines,
              ElementsAre("Quorvane1.ACKRequested: Quorvane1:" + digits(q1_->boxHwnd())));
  EXPECT_NE(q1_->boxText(), u"");  // the reply waits, unprocessed, in the box
}

TEST_F(Exchange, CmdStringFeedsTheOwnBoxBeforeItReturns) {
  // Setting up the form may have recorded changes already. Only those after this point count, and
  // exactly one is expected.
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
    // Only the first event writes. If the guard failed, the count would rise to 2 and fail the
    // check instead of recursing without end.
    if (++events == 1) {
      q1_->CmdString(u"again");  // meets the guard
      q1_->RequestAck();         // its reply meets the guard too
    }
  });
  EXPECT_TRUE(q2_->SendCmdString(u"first"));
  EXPECT_EQ(events, 1);
  EXPECT_EQ(q1_->ReceiveString(), u"first");
  // The property keeps the value that was written even though the guard kept it from being
  // processed, so it now differs from ReceiveString.
  EXPECT_EQ(q1_->CmdString(), u"again");
  // The section sign, the 12 letters of ACK_RECIEVED and the colon make 14 characters. The reply
  // was written after "again" and has replaced it in the box.
  EXPECT_EQ(q1_->boxText().substr(0, 14), u"\u00A7ACK_RECIEVED:");
}

// A form with one control on a thread of its own, running its loop until the test ends.
class RemoteForm {
 public:
  explicit RemoteForm(std::u16string name, std::u16string target) {
    std::promise<void> ready;
    // The lambda uses ready by reference, so the constructor must not return before the wait
    // below. The thread starts in the body and not in the initializer list, because the members it
    // uses are declared after thread_.
    thread_ = std::thread([&, name, target] {
      host::Form form(u"Remote");
      Quorvane& q = form.add<Quorvane>(name);
      q.TargetWindowName(target);
      form.onEvent([this](const host::ControlEvent& e) {
        std::lock_guard lock(mutex_);
        events_.push_back(base::toUtf8(e.name) + ": " + base::toUtf8(e.args.front()));
      });
      // Set before ready is signalled, so control_ is valid for other threads as soon as the
      // constructor returns.
      control_ = &q;
      ready.set_value();
      auto& ws = winsys::activeWindowSystem();
      // Texts from other threads are delivered by pump and work from run() by runTasks. The wait
      // is short because neither a new task nor stop_ signals the window system; each is noticed
      // at the next round.
      while (!stop_) {
        ws.waitForWork(std::chrono::milliseconds(5));
        ws.pump();
        runTasks();
      }
    });
    ready.get_future().wait();
  }
  // Nobody may still be waiting in run() here: a task queued after the last round would not be
  // executed, and its caller would be left waiting.
  ~RemoteForm() {
    stop_ = true;
    thread_.join();
  }

  // Runs on the form's thread and waits for the result.
  template <class F>
  auto run(F work) {
    // A packaged_task cannot be copied, which std::function requires, so the queue holds a small
    // lambda that refers to this local one. Waiting for the result below keeps the local alive
    // until it has run. Calling run() from the form's own thread would block the loop that has to
    // execute the task.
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
  // Takes the whole queue under the lock but runs it unlocked. A task can send, and an event
  // raised meanwhile locks the same mutex, which a thread must not lock twice.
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
  // No wait is needed: the send returns only after the receiver's handler has recorded the text.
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
  // The remote send waits for this thread to take the text, so the loop must run until the future
  // is ready. Calling back.get() straight away would block the one thread that can answer.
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
  // Declared after remote, so it is destroyed first. The destructor of a std::async future waits
  // for its task, and that task needs the remote loop still running.
  std::future<bool> lateSend;
  form1_->onEvent([&](const host::ControlEvent& e) {
    // Writes the line in the log's own format. Exactly one line per text is expected below, so
    // this handler has to take the place of the one that log_ installed.
    log_.lines.push_back("Quorvane1." + base::toUtf8(e.name) + ": " + base::toUtf8(e.args.front()));
    // Only the first text starts the late send; the second one arrives with the future already
    // set.
    if (!lateSend.valid()) {
      // A peer sends while this control is still busy with the first text; its request is
      // waiting for this thread by the time the handler returns to the final yield.
      lateSend = std::async(std::launch::async, [&] {
        return remote.run([](Quorvane& q) { return q.SendCmdString(u"second"); });
      });
      // Waits until the second text has arrived but does not pump, so it stays queued while this
      // handler is running.
      desktop().waitForWork(std::chrono::seconds(5));
    }
  });
  q1_->CmdString(u"first");
  // This thread does not pump after CmdString, so the second text must have been taken before that
  // call returned.
  EXPECT_TRUE(lateSend.get());
  EXPECT_THAT(log_.lines,
              ElementsAre("Quorvane1.MessageReceived: first", "Quorvane1.MessageReceived: second"));
}

TEST_F(Exchange, ManySendersAtOnceAllArriveExactlyOnceInTheirOrder) {
  constexpr int kSenders = 6;
  constexpr int kMessages = 40;
  // Needs no lock: the handler runs on this thread, whichever thread sent the text.
  std::vector<std::vector<int>> received(kSenders);
  std::atomic<int> total{0};
  form1_->onEvent([&](const host::ControlEvent& e) {
    const std::string text = base::toUtf8(e.args.front());
    const auto colon = text.find(':');
    // "3:17" adds 17 to the list of sender 3.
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
  // A lost text would keep the total under 240 (6 times 40) for good. The deadline turns that into
  // a failed check instead of an endless loop.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (total < kSenders * kMessages && std::chrono::steady_clock::now() < deadline) {
    ws.waitForWork(std::chrono::milliseconds(5));
    ws.pump();
  }
  // The lambdas refer to locals of this test, so every thread has to end before it returns.
  for (auto& t : senders)
    t.join();

  EXPECT_EQ(refused, 0);
  std::vector<int> expected(kMessages);
  for (int m = 0; m < kMessages; ++m)
    expected[m] = m;
  // Comparing with 0 to 39 in order covers a lost, a doubled and a swapped text at once.
  for (int s = 0; s < kSenders; ++s) {
    EXPECT_EQ(received[s], expected) << "sender " << s;
  }
}

// A text box on a thread of its own that never looks at what is sent to it.
class SilentBox {
 public:
  SilentBox() {
    std::promise<void> ready;
    // The box belongs to the thread that creates it, and that thread must take its texts. It
    // blocks on released_ without pumping, so a sender can only run into its time limit.
    thread_ = std::thread([this, &ready] {
      auto& ws = winsys::activeWindowSystem();
      box_ = ws.createWindow({"ThunderRT6TextBox", ""});
      ws.setTextHook(box_, [](winsys::IncomingText) {});
      ready.set_value();
      released_.get_future().wait();
      ws.destroyWindow(box_);
    });
    ready.get_future().wait();
  }
  ~SilentBox() {
    released_.set_value();
    thread_.join();
  }
  int32_t box() const { return box_; }

 private:
  std::promise<void> released_;
  std::thread thread_;
  int32_t box_ = 0;
};

// A control named "Jammed" on a thread of its own whose Change handler keeps taking texts
// and does not return until the peer goes: the first text starts the handler, and a queue's
// worth of texts from other threads behind it fills the box's queue, each sender waiting.
class JammedPeer {
 public:
  JammedPeer() {
    std::promise<void> ready;
    thread_ = std::thread([this, &ready] {
      host::Form form(u"Jammed");
      Quorvane& q = form.add<Quorvane>(u"Jammed");
      auto& ws = winsys::activeWindowSystem();
      bool holding = false;
      form.onEvent([&](const host::ControlEvent&) {
        if (holding) {
          return;
        }
        holding = true;
        std::size_t queued = 0;
        while (!released_) {
          ws.waitForWork(std::chrono::milliseconds(5));
          queued += static_cast<std::size_t>(ws.pump());
          if (queued >= host::TextBox::kQueueCapacity && !signalled_) {
            signalled_ = true;
            full_.set_value();
          }
        }
      });
      box_ = q.boxHwnd();
      ready.set_value();
      while (!released_) {
        ws.waitForWork(std::chrono::milliseconds(5));
        ws.pump();
      }
    });
    ready.get_future().wait();
    for (std::size_t i = 0; i <= host::TextBox::kQueueCapacity; ++i) {
      // The fillers are there to fill the queue; what each of them is answered is not the
      // point of the jam.
      fillers_.emplace_back(
          [this] { static_cast<void>(winsys::activeWindowSystem().sendSetText(box_, "filler")); });
    }
  }
  ~JammedPeer() {
    released_ = true;
    thread_.join();
    for (auto& filler : fillers_)
      filler.join();
  }
  // Whether the queue filled up in good time.
  bool full() {
    return full_.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  }

 private:
  std::thread thread_;
  std::vector<std::thread> fillers_;
  std::atomic<bool> released_{false};
  bool signalled_ = false;
  std::promise<void> full_;
  int32_t box_ = 0;
};

// With direct set, the handle decides and the name is left empty; with direct null, the control is
// looked up by name.
struct Address {
  std::u16string name;                           // TargetWindowName
  std::shared_ptr<control::clsWindowID> direct;  // or a handle given
};

// Needed ahead of its definition: the cases take the fixture as an argument, and the fixture takes
// the case as its parameter type.
class LastSendStatus;

struct StatusCase {
  const char* name;
  std::function<Address(LastSendStatus&)> arrange;
  // An x is one byte in UTF-8, so this is also the size in bytes: kMaxTextBytes + 1 is over the
  // limit by exactly one.
  std::size_t length;  // of the text sent, all 'x'
  SendStatus expected;
  // Independent of the status: a closed window ends in NoTarget and a full queue in Refused, yet
  // both answer true because a handle was there.
  bool found;  // what SendCmdString answers
};

void PrintTo(const StatusCase& c, std::ostream* out) {
  *out << c.name;
}

// One sender on the test's thread; a peer on the same thread, and whatever a case adds.
class LastSendStatus : public DesktopTest, public ::testing::WithParamInterface<StatusCase> {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    senderForm_ = std::make_unique<host::Form>(u"Form1");
    peerForm_ = std::make_unique<host::Form>(u"Form2");
    sender_ = &senderForm_->add<Quorvane>(u"Sender");
    peer_ = &peerForm_->add<Quorvane>(u"Peer");
  }
  void TearDown() override {
    // The extra peers run threads that use the installed window system, so they must be gone
    // before the base class replaces it.
    jammed.reset();
    silent.reset();
    remote.reset();
    peerForm_.reset();
    senderForm_.reset();
    DesktopTest::TearDown();
  }

  // A send of another outcome first, so that a status left from it cannot pass for the next.
  void sendOtherThan(SendStatus expected) {
    // Any case that expects another outcome is preceded by a delivery to Peer. A case that expects
    // Delivered is preceded by a send to Nobody, which leaves NoTarget.
    const bool deliver = expected != SendStatus::Delivered;
    sender_->TargetWindowName(deliver ? u"Peer" : u"Nobody");
    sender_->SendCmdString(u"before");
    ASSERT_EQ(sender_->LastSendStatus(), deliver ? SendStatus::Delivered : SendStatus::NoTarget);
  }

 public:
  // Public, like the three peers below, because the lambdas in the case table are not members of
  // the fixture.
  Quorvane& peer() { return *peer_; }
  std::unique_ptr<RemoteForm> remote;
  std::unique_ptr<SilentBox> silent;
  std::unique_ptr<JammedPeer> jammed;

 protected:
  std::unique_ptr<host::Form> senderForm_, peerForm_;
  Quorvane* sender_ = nullptr;
  Quorvane* peer_ = nullptr;
};

Address byName(std::u16string name) {
  return {std::move(name), nullptr};
}

const StatusCase kStatusCases[] = {
    {"DeliveredByName", [](LastSendStatus&) { return byName(u"Peer"); }, 7, SendStatus::Delivered,
     true},
    {"DeliveredByHandle",
     [](LastSendStatus& t) {
       return Address{u"", direct(t.peer().boxHwnd())};
     },
     7, SendStatus::Delivered, true},
    {"DeliveredToAnotherThread",
     [](LastSendStatus& t) {
       t.remote = std::make_unique<RemoteForm>(u"Remote", u"");
       return byName(u"Remote");
     },
     7, SendStatus::Delivered, true},
    {"NoControlOfThatName", [](LastSendStatus&) { return byName(u"Nobody"); }, 7,
     SendStatus::NoTarget, false},
    {"OnlyItsOwnName", [](LastSendStatus&) { return byName(u"Sender"); }, 7, SendStatus::NoTarget,
     false},
    {"HandleZero",
     [](LastSendStatus&) {
       return Address{u"", direct(0)};
     },
     7, SendStatus::NoTarget, false},
    {"AClosedWindow",
     [](LastSendStatus& t) {
       const Hwnd gone = t.desktop().createWindow({"ThunderRT6TextBox", ""});
       t.desktop().destroyWindow(gone);
       return Address{u"", direct(gone)};
     },
     7, SendStatus::NoTarget, true},
    {"AnEmptyText", [](LastSendStatus&) { return byName(u"Peer"); }, 0, SendStatus::Refused, false},
    {"ATextOverTheLimit", [](LastSendStatus&) { return byName(u"Peer"); },
     winsys::kMaxTextBytes + 1, SendStatus::Refused, false},
    {"APeerWhoseQueueIsFull",
     [](LastSendStatus& t) {
       t.jammed = std::make_unique<JammedPeer>();
       // The queue must be full before the test sends, or its text could still find room.
       EXPECT_TRUE(t.jammed->full());
       return byName(u"Jammed");
     },
     7, SendStatus::Refused, true},
    {"APeerThatNeverAnswers",
     [](LastSendStatus& t) {
       t.silent = std::make_unique<SilentBox>();
       // The silent box stands alone without the frames a search looks for, so only its handle can
       // reach it.
       return Address{u"", direct(t.silent->box())};
     },
     7, SendStatus::TimedOut, true},
};

TEST_P(LastSendStatus, TellsHowTheLastSendEnded) {
  const StatusCase& c = GetParam();
  const Address to = c.arrange(*this);
  // Comes after arrange and right before the send under test. It overwrites TargetWindowName,
  // which is why the name is set only afterwards.
  sendOtherThan(c.expected);
  sender_->TargetWindowName(to.name);
  const bool found = sender_->SendCmdString(std::u16string(c.length, u'x'), to.direct);
  EXPECT_EQ(sender_->LastSendStatus(), c.expected);
  EXPECT_EQ(found, c.found);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, LastSendStatus, ::testing::ValuesIn(kStatusCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A peer on a thread of its own that answers the first acknowledgement request as its script
// says, and every later one as a control does: one reply, then processed.
struct AnswerScript {
  enum Text { Reply, ReplyOfAnother, Plain };
  std::vector<Text> whileWaiting;  // sent to the asker before the first request is answered
  winsys::SetTextStatus answer = winsys::SetTextStatus::Processed;
  std::vector<Text> afterwards;  // sent once the asker's handler has returned
};

class ScriptedAnswerer {
 public:
  ScriptedAnswerer(AnswerScript script, int32_t another)
      : script_(std::move(script)), another_(another) {
    std::promise<void> ready;
    thread_ = std::thread([this, &ready] {
      auto& ws = winsys::activeWindowSystem();
      box_ = ws.createWindow({"ThunderRT6TextBox", ""});
      ws.setTextHook(box_, [this](winsys::IncomingText incoming) { answer(std::move(incoming)); });
      ready.set_value();
      bool toldAfterwards = false;
      while (!stop_) {
        ws.waitForWork(std::chrono::milliseconds(5));
        ws.pump();
        if (afterwards_ && !toldAfterwards) {
          toldAfterwards = true;
          for (auto text : script_.afterwards) {
            send(text);
          }
          doneAfterwards_.set_value();
        }
      }
      ws.destroyWindow(box_);
    });
    ready.get_future().wait();
  }
  ~ScriptedAnswerer() {
    stop_ = true;
    thread_.join();
  }
  int32_t box() const { return box_; }
  std::string reply(int32_t from) const { return "\u00A7ACK_RECIEVED:Peer:" + digits(from); }
  // Sends the texts meant for after the handler, while the calling thread runs its loop.
  void tellAfterwards() {
    auto done = doneAfterwards_.get_future();
    afterwards_ = true;
    auto& ws = winsys::activeWindowSystem();
    while (done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
      ws.waitForWork(std::chrono::milliseconds(5));
      ws.pump();
    }
  }

 private:
  void answer(winsys::IncomingText incoming) {
    asker_ = control::HandleRead(base::fromUtf8(incoming.text));
    if (requests_++ > 0) {
      send(AnswerScript::Reply);
      incoming.reply(winsys::SetTextStatus::Processed);
      return;
    }
    for (auto text : script_.whileWaiting) {
      send(text);
    }
    incoming.reply(script_.answer);
  }
  void send(AnswerScript::Text text) {
    const std::string sent = text == AnswerScript::Plain            ? std::string("meanwhile")
                             : text == AnswerScript::ReplyOfAnother ? reply(another_)
                                                                    : reply(box_);
    // The script plays a peer that does not look at its answers; the asker's side is what is
    // under test.
    static_cast<void>(winsys::activeWindowSystem().sendSetText(asker_, sent));
  }

  AnswerScript script_;
  int32_t another_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> afterwards_{false};
  std::promise<void> doneAfterwards_;
  int32_t box_ = 0;
  int32_t asker_ = 0;
  int requests_ = 0;
};

struct AnswerCase {
  const char* name;
  AnswerScript script;
  bool answeredWhileAsking;  // the request's own send brought its answer
  // What the asker's handler is given after "start"; "peer" and "another" stand for a reply
  // of the peer or of another control.
  std::vector<std::string> laterMessages;
};

void PrintTo(const AnswerCase& c, std::ostream* out) {
  *out << c.name;
}

// The asker's handler asks the peer for an acknowledgement on every message it is given:
// the peer's answer must end the exchange, and every other text still arrive.
class AnswerInsideAHandler : public Exchange, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(AnswerInsideAHandler, AnswersTheRequestAndLosesNothingElse) {
  const AnswerCase& c = GetParam();
  ScriptedAnswerer peer(c.script, q2_->boxHwnd());
  constexpr int kMostAsks = 6;  // before the rule held, the exchange never ended
  std::vector<std::string> messages;
  std::vector<std::u16string> receivedAfterAsking;
  std::vector<SendStatus> statuses;
  form1_->onEvent([&](const host::ControlEvent& e) {
    messages.push_back(base::toUtf8(e.args.front()));
    if (messages.size() <= kMostAsks) {
      q1_->RequestAck(direct(peer.box()));
      receivedAfterAsking.push_back(q1_->ReceiveString());
      statuses.push_back(q1_->LastSendStatus());
    }
  });
  q1_->CmdString(u"start");
  peer.tellAfterwards();

  std::vector<std::string> expected{"start"};
  for (const auto& later : c.laterMessages) {
    expected.push_back(later == "meanwhile" ? later
                       : later == "peer"    ? "ACK_RECIEVED:Peer:" + digits(peer.box())
                                            : "ACK_RECIEVED:Peer:" + digits(q2_->boxHwnd()));
  }
  EXPECT_EQ(messages, expected);
  ASSERT_FALSE(receivedAfterAsking.empty());
  EXPECT_EQ(receivedAfterAsking.front(),
            c.answeredWhileAsking ? u"ACK_RECIEVED:Peer:" + HandleDigits(peer.box()) : u"start");
  EXPECT_EQ(statuses.front(), c.script.answer == winsys::SetTextStatus::Accepted
                                  ? SendStatus::Accepted
                                  : SendStatus::Delivered);
  // Every later request was answered while it waited, as a control answers.
  for (std::size_t i = 1; i < receivedAfterAsking.size(); ++i) {
    EXPECT_EQ(receivedAfterAsking[i], u"ACK_RECIEVED:Peer:" + HandleDigits(peer.box()));
  }
  EXPECT_EQ(q1_->boxText(), u"");
}

using Script = AnswerScript;
using winsys::SetTextStatus;
const AnswerCase kAnswerCases[] = {
    {"AtOnce", {{Script::Reply}, SetTextStatus::Processed, {}}, true, {}},
    // More replies while the request waits can only be answers to earlier requests.
    {"TwiceAtOnce", {{Script::Reply, Script::Reply}, SetTextStatus::Processed, {}}, true, {}},
    {"AfterAcceptingTheRequest", {{}, SetTextStatus::Accepted, {Script::Reply}}, false, {}},
    {"TwiceAfterAcceptingTheRequest",
     {{}, SetTextStatus::Accepted, {Script::Reply, Script::Reply}},
     false,
     {"peer"}},
    {"AfterAReplyOfAnotherControl",
     {{Script::ReplyOfAnother, Script::Reply}, SetTextStatus::Processed, {}},
     true,
     {"another"}},
    {"AfterAPlainText",
     {{Script::Plain, Script::Reply}, SetTextStatus::Processed, {}},
     true,
     {"meanwhile"}},
    // A peer that said it had processed the request has no answer left to give.
    {"OnlyAfterProcessingTheRequest",
     {{}, SetTextStatus::Processed, {Script::Reply}},
     false,
     {"peer"}},
};

INSTANTIATE_TEST_SUITE_P(Replies, AnswerInsideAHandler, ::testing::ValuesIn(kAnswerCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv::testing
