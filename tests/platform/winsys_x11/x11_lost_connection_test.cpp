// A desktop whose X server goes away: every wait ends at once and says why, and nothing waits
// on the dead connection again. Each test runs its own Xvfb, since it ends it.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <string>

#include "platform/winsys/x11/x11_desktop.h"
#include "tests/platform/winsys_x11/x11_test_support.h"
#include "tests/support/xvfb.h"

namespace qv::winsys {
namespace {

using namespace std::chrono_literals;
using testing::RawClient;

int32_t countWindow(Hwnd, int32_t) {
  return 1;
}

// What a caller of pump() or waitForWork() learns once the server is gone.
std::string lostDisplayOf(const std::function<void()>& wait) {
  try {
    wait();
  } catch (const ConnectionLost& lost) {
    return lost.place() + " | " + lost.what();
  }
  return "(returned)";
}

TEST(LostConnection, EveryWaitEndsAndSaysWhichDisplayWasLost) {
  std::unique_ptr<test::Xvfb> server = test::Xvfb::start();
  const std::string display = server->display();
  auto desktop = X11Desktop::create(display.c_str());
  const Hwnd box = desktop->createWindow({"ThunderRT6TextBox", "", 0, 0, true});
  ASSERT_GT(box, 0);
  desktop->setTextHook(box,
                       [](IncomingText incoming) { incoming.reply(SetTextStatus::Processed); });

  // A window nobody answers for: the raw client that made it gets the request and keeps
  // quiet, so the send is still waiting when the server ends.
  RawClient silent(display.c_str());
  const xcb_window_t target = silent.window(silent.root);
  silent.sync();
  auto waiting = std::async(std::launch::async, [&] {
    return desktop->sendSetText(static_cast<Hwnd>(target), "are you there?");
  });
  ASSERT_TRUE(silent.awaitMessage(silent.atom("_QUORVANE_SETTEXT"), 20s))
      << "the request never came";
  server.reset();

  EXPECT_EQ(waiting.get(), SetTextStatus::Disconnected) << "the send under way ends at once";
  const std::string expected =
      "the X display " + display + " | lost the connection to the X display " + display;
  // An hour: a wait that blocked would hang the test, one that returned would spin its caller.
  EXPECT_EQ(lostDisplayOf([&] { desktop->waitForWork(1h); }), expected);
  EXPECT_EQ(lostDisplayOf([&] { desktop->waitForWork(1h); }), expected) << "and says so again";
  EXPECT_EQ(lostDisplayOf([&] { desktop->pump(); }), expected);

  EXPECT_EQ(desktop->sendSetText(static_cast<Hwnd>(target), "again"), SetTextStatus::Disconnected);
  EXPECT_EQ(desktop->sendSetText(box, "to my own box"), SetTextStatus::Disconnected);
  EXPECT_EQ(desktop->sendSetText(box, std::string(300, 'x')), SetTextStatus::Disconnected);
  EXPECT_EQ(lostDisplayOf([&] {
              desktop->claimInstance("LostConnectionTest", "LostConnectionTest",
                                     qv::winsys::ClaimMode::Join);
            }),
            expected);
  EXPECT_EQ(desktop->createWindow({"ThunderRT6Frame", "", 0, 0, true}), 0);
  EXPECT_FALSE(desktop->isWindow(box));
  EXPECT_EQ(desktop->getWindowText(box), "");
  desktop->enumWindows(countWindow, 0);
  desktop->destroyWindow(box);
}

// The first thing to notice the loss may be a pump as well as a wait.
TEST(LostConnection, APumpNoticesItFirstToo) {
  std::unique_ptr<test::Xvfb> server = test::Xvfb::start();
  const std::string display = server->display();
  auto desktop = X11Desktop::create(display.c_str());
  ASSERT_GT(desktop->createWindow({"ThunderRT6TextBox", "", 0, 0, true}), 0);
  EXPECT_EQ(desktop->pump(), 0);
  server.reset();
  EXPECT_EQ(lostDisplayOf([&] { desktop->pump(); }),
            "the X display " + display + " | lost the connection to the X display " + display);
  EXPECT_EQ(lostDisplayOf([&] { desktop->waitForWork(1h); }),
            "the X display " + display + " | lost the connection to the X display " + display);
}

}  // namespace
}  // namespace qv::winsys
