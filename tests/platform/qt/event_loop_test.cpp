#include "platform/qt/event_loop.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QTimer>
#include <atomic>
#include <thread>

#include "platform/host/user_control.h"
#include "platform/qt/dialogs.h"
#include "platform/winsys/memory/memory_desktop.h"
#include "platform/winsys/window_system.h"
#include "tests/platform/qt/qt_unit_env.h"

namespace qv::qt {
namespace {

using winsys::activeWindowSystem;

// A text box of this thread that remembers what was written into it.
class Box {
 public:
  Box() {
    window_ = activeWindowSystem().createWindow({"ThunderRT6TextBox", "", 0, 0, true});
    activeWindowSystem().setTextHook(window_, [this](winsys::IncomingText incoming) {
      texts_.push_back(incoming.text);
      incoming.reply(winsys::SetTextStatus::Processed);
      if (onText_) {
        onText_();
      }
    });
  }
  ~Box() { activeWindowSystem().destroyWindow(window_); }

  winsys::Hwnd window() const { return window_; }
  const std::vector<std::string>& texts() const { return texts_; }
  void onText(std::function<void()> action) { onText_ = std::move(action); }

 private:
  winsys::Hwnd window_ = 0;
  std::vector<std::string> texts_;
  std::function<void()> onText_;
};

// Sends from a thread of its own, as another program would, and keeps the answer.
class ForeignSender {
 public:
  ForeignSender(winsys::Hwnd target, std::string text)
      : thread_([this, target, text] {
          status_.store(activeWindowSystem().sendSetText(target, text));
        }) {}
  ~ForeignSender() {
    if (thread_.joinable()) {
      thread_.join();
    }
  }
  winsys::SetTextStatus status() {
    if (thread_.joinable()) {
      thread_.join();
    }
    return status_;
  }

 private:
  std::atomic<winsys::SetTextStatus> status_{winsys::SetTextStatus::Timeout};
  std::thread thread_;
};

TEST(EventLoopGlue, DeliversForeignTextsWhileTheLoopIdles) {
  EventLoopGlue glue;
  Box box;
  std::optional<ForeignSender> sender;
  sender.emplace(box.window(), "hello");
  EXPECT_TRUE(test::runEventsUntil([&] { return !box.texts().empty(); }));
  EXPECT_EQ(box.texts(), std::vector<std::string>{"hello"});
}

TEST(EventLoopGlue, DeliversForeignTextsInsideAModalMessageBox) {
  EventLoopGlue glue;
  Box box;
  // The text closes the box it arrived under, so exec returns only if it was delivered.
  box.onText([] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      modal->close();
    }
  });
  std::optional<ForeignSender> sender;
  QTimer::singleShot(0, [&] { sender.emplace(box.window(), "during the box"); });
  QtDialogs().messageBox(nullptr, "waiting", MessageIcon::Information, "title");
  EXPECT_EQ(box.texts(), std::vector<std::string>{"during the box"});
  EXPECT_EQ(sender->status(), winsys::SetTextStatus::Processed);
}

TEST(EventLoopGlue, TheRunTimesYieldRunsQtEventsAndEndsWithTheGlue) {
  bool ran = false;
  {
    EventLoopGlue glue;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&] { ran = true; }, Qt::QueuedConnection);
    host::DoEvents();
    EXPECT_TRUE(ran);
  }
  ran = false;
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [&] { ran = true; }, Qt::QueuedConnection);
  host::DoEvents();
  EXPECT_FALSE(ran) << "the yield outlived the glue";
  QCoreApplication::sendPostedEvents();
  EXPECT_TRUE(ran);
}

// The in-process desktop, whose connection can be made to break the way an X connection does:
// its descriptor turns readable for good, and pump throws.
class LosingDesktop final : public winsys::WindowSystem {
 public:
  LosingDesktop() : descriptor_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~LosingDesktop() override { close(descriptor_); }
  LosingDesktop(const LosingDesktop&) = delete;
  LosingDesktop& operator=(const LosingDesktop&) = delete;

  void lose() {
    lost_ = true;
    const uint64_t one = 1;
    const ssize_t written = write(descriptor_, &one, sizeof one);
    (void)written;
  }
  // How often pump was called once the connection was lost.
  int pumpsSinceLost() const { return pumpsSinceLost_; }

  std::string_view name() const override { return "losing"; }
  void enumWindows(winsys::EnumProc proc, int32_t param) override {
    inner_.enumWindows(proc, param);
  }
  void enumChildWindows(winsys::Hwnd parent, winsys::EnumProc proc, int32_t param) override {
    inner_.enumChildWindows(parent, proc, param);
  }
  winsys::Hwnd getParent(winsys::Hwnd window) override { return inner_.getParent(window); }
  winsys::Hwnd getWindow(winsys::Hwnd window, int32_t command) override {
    return inner_.getWindow(window, command);
  }
  std::string getClassName(winsys::Hwnd window) override { return inner_.getClassName(window); }
  int32_t getWindowTextLength(winsys::Hwnd window) override {
    return inner_.getWindowTextLength(window);
  }
  std::string getWindowText(winsys::Hwnd window) override { return inner_.getWindowText(window); }
  winsys::SetTextStatus sendSetText(winsys::Hwnd window, std::string_view text) override {
    return lost_ ? winsys::SetTextStatus::Disconnected : inner_.sendSetText(window, text);
  }
  winsys::Hwnd createWindow(const winsys::WindowSpec& description) override {
    return inner_.createWindow(description);
  }
  void destroyWindow(winsys::Hwnd window) override { inner_.destroyWindow(window); }
  void setCaption(winsys::Hwnd window, std::string_view caption) override {
    inner_.setCaption(window, caption);
  }
  void setHidden(winsys::Hwnd window, bool hidden) override { inner_.setHidden(window, hidden); }
  void setParent(winsys::Hwnd window, winsys::Hwnd parent) override {
    inner_.setParent(window, parent);
  }
  void setTextHook(winsys::Hwnd window, winsys::TextHook hook) override {
    inner_.setTextHook(window, std::move(hook));
  }
  bool isWindow(winsys::Hwnd window) override { return inner_.isWindow(window); }
  std::optional<winsys::WindowOwner> windowOwner(winsys::Hwnd window) override {
    return inner_.windowOwner(window);
  }
  int pump() override {
    if (lost_) {
      ++pumpsSinceLost_;
      throw winsys::ConnectionLost("the X display :77");
    }
    return inner_.pump();
  }
  void waitForWork(std::chrono::milliseconds timeout) override {
    if (lost_) {
      throw winsys::ConnectionLost("the X display :77");
    }
    inner_.waitForWork(timeout);
  }
  qv::winsys::WaitHandle workHandle() override { return descriptor_; }
  bool isSending() override { return inner_.isSending(); }
  bool claimInstance(std::string_view name, std::string_view id, winsys::ClaimMode mode) override {
    return inner_.claimInstance(name, id, mode);
  }
  void setInstanceBox(std::string_view name, std::string_view id, winsys::Hwnd box) override {
    inner_.setInstanceBox(name, id, box);
  }
  winsys::InstanceHolder instanceHolder(std::string_view name, std::string_view id) override {
    return inner_.instanceHolder(name, id);
  }

 private:
  winsys::MemoryDesktop inner_;
  int descriptor_;
  bool lost_ = false;
  int pumpsSinceLost_ = 0;
};

// Runs the application's loop on a desktop whose connection breaks; exits with the loop's
// status, or with 98 when the glue went on pumping the dead connection.
[[noreturn]] void runUntilTheConnectionBreaks() {
  auto desktop = std::make_shared<LosingDesktop>();
  winsys::installWindowSystem(desktop);
  int status = 0;
  {
    EventLoopGlue glue;
    QTimer::singleShot(0, [&] { desktop->lose(); });
    status = QCoreApplication::exec();
    // The dead descriptor stays readable; nothing may read it again.
    for (int i = 0; i < 50; ++i) {
      QCoreApplication::processEvents();
    }
  }
  std::exit(desktop->pumpsSinceLost() == 1 ? status : 98);
}

TEST(EventLoopGlueDeathTest, ALostConnectionEndsTheApplicationWithoutSpinning) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(runUntilTheConnectionBreaks(), ::testing::ExitedWithCode(1),
              "quorvane: lost the connection to the X display :77");
}

// A text the desktop holds for a box is answered in time although nothing else wakes the loop:
// here the loop has no timer of its own and nobody writes to the descriptor meanwhile.
TEST(EventLoopGlue, AHeldTextIsAnsweredWhileTheLoopSleeps) {
  EventLoopGlue glue;
  const winsys::Hwnd box = activeWindowSystem().createWindow({"ThunderRT6TextBox", "", 0, 0, true});
  std::vector<winsys::IncomingText> kept;
  activeWindowSystem().setTextHook(box, [&](winsys::IncomingText incoming) {
    incoming.hold();
    kept.push_back(std::move(incoming));
  });
  QEventLoop loop;
  std::atomic<winsys::SetTextStatus> status{winsys::SetTextStatus::Timeout};
  std::thread sender([&] {
    status.store(activeWindowSystem().sendSetText(box, "held"));
    QMetaObject::invokeMethod(
        &loop, [&loop] { loop.exit(0); }, Qt::QueuedConnection);
  });
  // Only a broken glue reaches this; the sender has given up long before.
  QTimer::singleShot(30000, &loop, [&loop] { loop.exit(1); });
  EXPECT_EQ(loop.exec(), 0);
  sender.join();
  EXPECT_EQ(status.load(), winsys::SetTextStatus::Accepted);
  for (auto& incoming : kept) {
    incoming.reply(winsys::SetTextStatus::Processed);
  }
  activeWindowSystem().destroyWindow(box);
}

}  // namespace
}  // namespace qv::qt
