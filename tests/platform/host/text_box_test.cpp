// The intrinsic text box's delivery rules, against a hand-written desktop that lets the test
// play the peer: texts from elsewhere that arrive during the box's own Change handler wait
// their turn instead of being lost.
#include <gtest/gtest.h>

#include <map>

#include "platform/host/intrinsics.h"
#include "platform/base/utf.h"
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
  int workDescriptor() override { return -1; }
  bool isSending() override { return sending; }
  bool claimInstance(std::string_view) override { return false; }

  // A peer's text arriving for `window`; its answer lands in `status`.
  void arrive(Hwnd window, std::string text, SetTextStatus& status) {
    hooks_.at(window)(IncomingText{std::move(text), SetTextOrigin::Foreign,
                                   [&status](SetTextStatus s) { status = s; }});
  }

  bool sending = false;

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

TEST_F(TextBoxDelivery, WhileThisThreadWaitsInASendThePeerTextGoesInAtOnce) {
  TextBox box(u"QuorvaneBox", 1);
  std::vector<std::u16string> seen;
  SetTextStatus status = kPending;
  box.onChange([&] {
    seen.push_back(box.text());
    if (seen.size() == 1) {
      desktop_->sending = true;
      desktop_->arrive(box.hWnd(), "reply", status);
      desktop_->sending = false;
    }
  });
  box.setText(u"request");
  EXPECT_EQ(seen, (std::vector<std::u16string>{u"request", u"reply"}));
  EXPECT_EQ(status, SetTextStatus::Busy);
  EXPECT_EQ(box.queued(), 0u);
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

}  // namespace
}  // namespace qv::host
