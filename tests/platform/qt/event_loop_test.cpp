#include "platform/qt/event_loop.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <atomic>
#include <thread>

#include "platform/host/user_control.h"
#include "platform/qt/dialogs.h"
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
      : thread_(
            [this, target, text] { status_ = activeWindowSystem().sendSetText(target, text); }) {}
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

}  // namespace
}  // namespace qv::qt
