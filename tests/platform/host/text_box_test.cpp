// The intrinsic text box's delivery rules, against a hand-written desktop that lets the test
// play the peer: texts from elsewhere that arrive during the box's own Change handler wait
// their turn instead of being lost, and each sender is answered once its own text is handled.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "platform/base/utf.h"
#include "platform/host/intrinsics.h"
#include "platform/winsys/memory/memory_desktop.h"
#include "platform/winsys/window_system.h"

namespace qv::host {
namespace {

using winsys::IncomingText;
using winsys::SetTextOrigin;
using winsys::SetTextStatus;

// Only what a text box touches: windows, hooks, and whether this thread is inside a send.
class HookDesktop final : public winsys::WindowSystem {
 public:
  std::string_view name() const override { return "hooks"; }
  void enumWindows(winsys::EnumProc, int32_t) override {}
  void enumChildWindows(Hwnd, winsys::EnumProc, int32_t) override {}
  Hwnd getParent(Hwnd) override { return 0; }
  Hwnd getWindow(Hwnd, int32_t) override { return 0; }
  std::string getClassName(Hwnd) override { return {}; }
  int32_t getWindowTextLength(Hwnd) override { return 0; }
  std::string getWindowText(Hwnd) override { return {}; }
  SetTextStatus sendSetText(Hwnd, std::string_view) override { return SetTextStatus::NoWindow; }
  Hwnd createWindow(const winsys::WindowSpec&) override { return ++last_; }
  void destroyWindow(Hwnd) override {}
  void setCaption(Hwnd, std::string_view) override {}
  void setHidden(Hwnd, bool) override {}
  void setParent(Hwnd, Hwnd) override {}
  void setTextHook(Hwnd window, winsys::TextHook hook) override {
    hooks_[window] = std::move(hook);
  }
  bool isWindow(Hwnd) override { return true; }
  std::optional<winsys::WindowOwner> windowOwner(Hwnd) override { return std::nullopt; }
  int pump() override { return 0; }
  void waitForWork(std::chrono::milliseconds) override {}
  qv::winsys::WaitHandle workHandle() override { return qv::winsys::kNoWaitHandle; }
  bool isSending() override { return sending; }
  bool claimInstance(std::string_view, std::string_view, winsys::ClaimMode) override {
    return false;
  }
  void setInstanceBox(std::string_view, std::string_view, Hwnd) override {}
  winsys::InstanceHolder instanceHolder(std::string_view, std::string_view) override { return {}; }

  // A peer's text arriving for `window`; its answer lands in `status`. A box that holds it
  // counts in `holds`.
  void arrive(Hwnd window, std::string text, SetTextStatus& status) {
    hooks_.at(window)(IncomingText{std::move(text), SetTextOrigin::Foreign,
                                   [&status](SetTextStatus s) { status = s; },
                                   [this] { ++holds; }});
  }

  bool sending = false;
  int holds = 0;

 private:
  Hwnd last_ = 100;
  std::map<Hwnd, winsys::TextHook> hooks_;
};

constexpr auto kPending = static_cast<SetTextStatus>(-1);

class TextBoxDelivery : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = winsys::installWindowSystem(desktop_); }
  void TearDown() override { winsys::installWindowSystem(previous_); }

  std::shared_ptr<HookDesktop> desktop_ = std::make_shared<HookDesktop>();
  std::shared_ptr<winsys::WindowSystem> previous_;
};

TEST_F(TextBoxDelivery, PeerTextsDuringChangeAreDeliveredAfterItInArrivalOrder) {
  TextBox box(u"QuorvaneBox", 1);
  std::vector<std::u16string> seen;
  SetTextStatus first = kPending, second = kPending;
  box.onChange([&] {
    seen.push_back(box.text());
    if (seen.size() == 1) {
      desktop_->arrive(box.hWnd(), "peer one", first);
      desktop_->arrive(box.hWnd(), "peer two", second);
      EXPECT_EQ(first, kPending);  // its sender is still blocked
      EXPECT_EQ(box.queued(), 2u);
    }
  });
  box.setText(u"own");
  EXPECT_EQ(seen, (std::vector<std::u16string>{u"own", u"peer one", u"peer two"}));
  EXPECT_EQ(first, SetTextStatus::Processed);
  EXPECT_EQ(second, SetTextStatus::Processed);
}

TEST_F(TextBoxDelivery, OwnWritesDuringChangeStayUntouched) {
  TextBox box(u"QuorvaneBox", 1);
  std::vector<std::u16string> seen;
  box.onChange([&] {
    seen.push_back(box.text());
    if (seen.size() == 1) {
      box.setText(u"nested");  // runs at once, nested, as a write of the box's own thread
    }
  });
  box.setText(u"outer");
  EXPECT_EQ(seen, (std::vector<std::u16string>{u"outer", u"nested"}));
  EXPECT_EQ(box.text(), u"nested");
}

// The box's thread waits for another program inside a send, and that program may be waiting
// for this one: the text is accepted at once, and still waits its turn.
TEST_F(TextBoxDelivery, WhileThisThreadWaitsInASendAPeerTextIsAcceptedAndWaitsItsTurn) {
  TextBox box(u"QuorvaneBox", 1);
  std::vector<std::u16string> seen;
  SetTextStatus status = kPending;
  box.onChange([&] {
    seen.push_back(box.text());
    if (seen.size() == 1) {
      desktop_->sending = true;
      desktop_->arrive(box.hWnd(), "reply", status);
      desktop_->sending = false;
      EXPECT_EQ(status, SetTextStatus::Accepted) << "its sender need not wait";
      EXPECT_EQ(box.queued(), 1u);
      EXPECT_EQ(box.text(), u"request") << "nothing was written into the running handler";
    }
  });
  box.setText(u"request");
  EXPECT_EQ(seen, (std::vector<std::u16string>{u"request", u"reply"}));
  EXPECT_EQ(status, SetTextStatus::Accepted) << "answered once";
  EXPECT_EQ(box.queued(), 0u);
  EXPECT_EQ(desktop_->holds, 0) << "an accepted text needs no hold";
}

// A sender whose text was handled learns so at once, not after the texts queued behind it.
TEST_F(TextBoxDelivery, AForeignTextIsAnsweredBeforeTheTextsQueuedBehindItAreHandled) {
  TextBox box(u"QuorvaneBox", 1);
  std::vector<std::string> events;
  SetTextStatus first = kPending, second = kPending, third = kPending;
  box.onChange([&] {
    events.push_back("change " + base::toUtf8(box.text()) + ", first " +
                     (first == kPending ? "waits" : "answered"));
    if (box.text() == u"first") {
      desktop_->arrive(box.hWnd(), "second", second);
      desktop_->arrive(box.hWnd(), "third", third);
    }
  });
  desktop_->arrive(box.hWnd(), "first", first);
  EXPECT_EQ(events,
            (std::vector<std::string>{"change first, first waits", "change second, first answered",
                                      "change third, first answered"}));
  EXPECT_EQ(first, SetTextStatus::Processed);
  EXPECT_EQ(second, SetTextStatus::Processed);
  EXPECT_EQ(third, SetTextStatus::Processed);
  EXPECT_EQ(desktop_->holds, 3) << "each text asked the desktop to keep its sender in time";
}

// A Change handler that fails still counts as handled: its sender is answered, not left to
// run into its bound.
TEST_F(TextBoxDelivery, AHandlerThatThrowsStillAnswersItsSender) {
  TextBox box(u"QuorvaneBox", 1);
  box.onChange([] { throw std::runtime_error("handler failed"); });
  SetTextStatus status = kPending;
  EXPECT_THROW(desktop_->arrive(box.hWnd(), "boom", status), std::runtime_error);
  EXPECT_EQ(status, SetTextStatus::Processed);
}

TEST_F(TextBoxDelivery, AFullQueueAnswersBusyAndDestructionReleasesWaitingSenders) {
  std::vector<SetTextStatus> statuses(TextBox::kQueueCapacity + 1, kPending);
  {
    TextBox box(u"QuorvaneBox", 1);
    box.onChange([&] {
      if (box.text() == u"own") {
        for (auto& status : statuses)
          desktop_->arrive(box.hWnd(), "x", status);
        EXPECT_EQ(statuses.back(), SetTextStatus::Busy);
        throw std::runtime_error("handler failed");
      }
    });
    EXPECT_THROW(box.setText(u"own"), std::runtime_error);
    EXPECT_EQ(box.queued(), TextBox::kQueueCapacity);
  }
  // Nobody is left waiting for an answer that will never come.
  for (std::size_t i = 0; i < TextBox::kQueueCapacity; ++i) {
    EXPECT_EQ(statuses[i], SetTextStatus::Busy);
  }
}

// Whoever writes a text with a NUL in it, the box ends it there: a write of its own thread
// and a set-text from elsewhere leave the same text.
struct NulCase {
  const char* name;
  std::u16string written;
  std::u16string kept;
};

void PrintTo(const NulCase& c, std::ostream* out) {
  *out << c.name;
}

class TextBoxNul : public ::testing::TestWithParam<NulCase> {
 protected:
  void SetUp() override { previous_ = winsys::installWindowSystem(desktop_); }
  void TearDown() override { winsys::installWindowSystem(previous_); }

  std::shared_ptr<winsys::MemoryDesktop> desktop_ = std::make_shared<winsys::MemoryDesktop>();
  std::shared_ptr<winsys::WindowSystem> previous_;
};

TEST_P(TextBoxNul, EndsTheTextAtItsFirstNulOnEveryPath) {
  const NulCase& c = GetParam();
  TextBox box(u"QuorvaneBox", 0);
  std::vector<std::u16string> seen;
  box.onChange([&] { seen.push_back(box.text()); });

  box.setText(c.written);
  std::atomic<int> status{-1};
  std::thread peer([&] {
    status = static_cast<int>(desktop_->sendSetText(box.hWnd(), base::toUtf8(c.written)));
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (status < 0 && std::chrono::steady_clock::now() < deadline) {
    desktop_->waitForWork(std::chrono::milliseconds(20));
    desktop_->pump();
  }
  peer.join();
  EXPECT_EQ(static_cast<SetTextStatus>(status.load()), SetTextStatus::Processed);
  EXPECT_EQ(seen, (std::vector<std::u16string>{c.kept, c.kept}))
      << "own write first, then the same text from elsewhere";
}

INSTANTIATE_TEST_SUITE_P(Texts, TextBoxNul,
                         ::testing::Values(NulCase{"Inside", std::u16string(u"ab\0cd", 5), u"ab"},
                                           NulCase{"First", std::u16string(u"\0ab", 3), u""},
                                           NulCase{"Last", std::u16string(u"ab\0", 3), u"ab"},
                                           NulCase{"Two", std::u16string(u"a\0b\0c", 5), u"a"},
                                           NulCase{"None", u"Grüße", u"Grüße"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv::host
