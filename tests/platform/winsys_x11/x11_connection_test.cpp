// What X11Desktop asks of the server for a thread: one connection and no other, the claims on
// the first thread's, which outlive that thread; and how soon other clients see the windows a
// thread changes, promptly or with its next exchange.
#include <dirent.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_icccm.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/winsys/x11/x11_desktop.h"
#include "tests/platform/winsys_x11/x11_test_support.h"
#include "tests/support/child_process.h"

namespace qv::winsys {
namespace {

using test::ChildProcess;
using testing::RawClient;
using testing::uniqueName;

// Sockets this process holds open: its X connections, for a test that opens no others.
int openSockets() {
  int count = 0;
  DIR* folder = opendir("/proc/self/fd");
  while (dirent* entry = folder != nullptr ? readdir(folder) : nullptr) {
    char target[64] = {};
    const std::string path = std::string("/proc/self/fd/") + entry->d_name;
    if (readlink(path.c_str(), target, sizeof target - 1) > 0 &&
        std::string(target).rfind("socket:", 0) == 0) {
      ++count;
    }
  }
  if (folder != nullptr) {
    closedir(folder);
  }
  return count;
}

// A window id that no client has: one that another client made and destroyed.
xcb_window_t goneWindow(RawClient& raw) {
  const xcb_window_t gone = raw.window(raw.root);
  xcb_destroy_window(raw.connection, gone);
  raw.sync();
  return gone;
}

bool exists(RawClient& raw, xcb_window_t window) {
  return x11::reply(xcb_get_window_attributes_reply, raw.connection,
                    xcb_get_window_attributes(raw.connection, window)) != nullptr;
}

std::string wmName(RawClient& raw, xcb_window_t window) {
  xcb_icccm_get_text_property_reply_t name{};
  if (xcb_icccm_get_wm_name_reply(raw.connection, xcb_icccm_get_wm_name(raw.connection, window),
                                  &name, nullptr) == 0) {
    return "(none)";
  }
  std::string text(name.name, name.name_len);
  xcb_icccm_get_text_property_reply_wipe(&name);
  return text;
}

// Everything a thread may ask of a desktop, a claim and a send among it.
void useFully(WindowSystem& desktop, xcb_window_t gone) {
  const Hwnd top = desktop.createWindow({"QvTestTop", "top", 0, 0, true});
  desktop.createWindow({"QvTestChild", "child", top, 0, true});
  desktop.setCaption(top, "renamed");
  desktop.enumWindows([](Hwnd, int32_t) { return 1; }, 0);
  const std::string claimed = uniqueName("connections");
  desktop.claimInstance(claimed, claimed, qv::winsys::ClaimMode::Join);
  EXPECT_EQ(desktop.sendSetText(static_cast<Hwnd>(gone), "to nobody"), SetTextStatus::NoWindow);
  desktop.pump();
}

TEST(X11Connections, EachThreadHoldsOneConnectionOfOursAndTheClaimsRideOnTheFirst) {
  RawClient raw;
  const xcb_window_t gone = goneWindow(raw);
  const int before = openSockets();
  std::shared_ptr<WindowSystem> desktop = X11Desktop::create(std::getenv("DISPLAY"));
  useFully(*desktop, gone);
  EXPECT_EQ(openSockets(), before + 1) << "one thread, one connection";

  int duringSecond = 0;
  std::thread second([&] {
    useFully(*desktop, gone);
    duringSecond = openSockets();
  });
  second.join();
  EXPECT_EQ(duringSecond, before + 2) << "a second thread adds its own, and only that";
  EXPECT_EQ(openSockets(), before + 1) << "which closes when the thread ends";

  desktop.reset();
  EXPECT_EQ(openSockets(), before);
}

TEST(X11Connections, TheClaimsStayWithTheDesktopWhenTheThreadThatMadeItEnds) {
  RawClient raw;
  const std::string program = uniqueName("claimed");
  const int before = openSockets();
  std::shared_ptr<WindowSystem> desktop;
  Hwnd made = 0;
  std::thread first([&] {
    desktop = X11Desktop::create(std::getenv("DISPLAY"));
    EXPECT_FALSE(desktop->claimInstance(program, program, qv::winsys::ClaimMode::Join));
    made = desktop->createWindow({"QvTestTop", "of the first thread", 0, 0, true});
  });
  first.join();
  ASSERT_GT(made, 0);
  // The thread's windows went with it, as they would have with a connection of its own.
  EXPECT_FALSE(exists(raw, static_cast<xcb_window_t>(made)));
  EXPECT_EQ(openSockets(), before + 1) << "the connection stays, for the claim";

  ChildProcess other({X11_PEER_PATH, "claim", program});
  EXPECT_EQ(other.readLine().value_or("none"), "AGAIN");
  EXPECT_TRUE(desktop->claimInstance(program, program, qv::winsys::ClaimMode::Join));
  other.closeInput();
  other.wait();

  // Closing the desktop gives the claim up; the server may take a moment to see the close.
  desktop.reset();
  std::string answer;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (answer != "FIRST" && std::chrono::steady_clock::now() < deadline) {
    ChildProcess later({X11_PEER_PATH, "claim", program});
    answer = later.readLine().value_or("none");
    later.closeInput();
    later.wait();
  }
  EXPECT_EQ(answer, "FIRST");
}

// One way of publishing, and what makes a change reach the server under it.
struct PublishingCase {
  const char* name;
  Publishing publishing;
  // What the thread does before another client looks: nothing, or any exchange.
  std::function<void(WindowSystem&)> exchange;
};

void PrintTo(const PublishingCase& c, std::ostream* out) {
  *out << c.name;
}

class PublishedChanges : public ::testing::TestWithParam<PublishingCase> {
 protected:
  void SetUp() override {
    desktop = X11Desktop::create(std::getenv("DISPLAY"));
    desktop->setPublishing(GetParam().publishing);
  }
  void exchange() { GetParam().exchange(*desktop); }

  std::shared_ptr<WindowSystem> desktop;
  RawClient raw;
};

TEST_P(PublishedChanges, ReachOtherClientsByTheTimeTheyShould) {
  const Hwnd top = desktop->createWindow({"QvTestTop", "made", 0, 0, true});
  const Hwnd child = desktop->createWindow({"QvTestChild", "", top, 0, true});
  ASSERT_GT(top, 0);
  ASSERT_GT(child, 0);
  exchange();
  EXPECT_TRUE(exists(raw, static_cast<xcb_window_t>(child)));
  EXPECT_EQ(wmName(raw, static_cast<xcb_window_t>(top)), "made");

  desktop->setCaption(top, "renamed");
  exchange();
  EXPECT_EQ(wmName(raw, static_cast<xcb_window_t>(top)), "renamed");

  desktop->destroyWindow(child);
  exchange();
  EXPECT_FALSE(exists(raw, static_cast<xcb_window_t>(child)));
}

TEST_P(PublishedChanges, AWindowUnderAParentThatIsGoneIsStillRefused) {
  EXPECT_EQ(desktop->createWindow({"QvTestChild", "", static_cast<Hwnd>(goneWindow(raw)), 0, true}),
            0);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, PublishedChanges,
    ::testing::Values(PublishingCase{"PromptlyBeforeTheCallReturns", Publishing::Prompt,
                                     [](WindowSystem&) {}},
                      PublishingCase{"DeferredUntilTheNextExchange", Publishing::Deferred,
                                     [](WindowSystem& desktop) { desktop.isWindow(1); }}),
    [](const ::testing::TestParamInfo<PublishingCase>& info) { return info.param.name; });

}  // namespace
}  // namespace qv::winsys
