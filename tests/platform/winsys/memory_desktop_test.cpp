/*
 * Runs the shared window-system contract against the in-memory desktop and then checks that
 * desktop's own rules for handles, query counting, text delivery and instance claims. The fixture
 * holds one desktop, used directly from the test's thread, and tests that need a second thread add
 * a WindowThread on the same desktop. Walk callbacks are plain functions, so the desktop and the
 * result list reach them through thread-local pointers set just before the walk. A text for
 * another thread waits in that thread's inbox until it pumps, so the threaded tests first wait for
 * the announcement and then pump.
 */
#include "platform/winsys/memory/memory_desktop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <poll.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include "tests/platform/winsys/window_system_contract.h"

namespace qv::winsys {
namespace {

using testing::Backend;
using testing::WindowSystemContract;
using testing::WindowThread;

// SetUp calls this factory once per test, so each contract test starts on a desktop of its own,
// with no windows left from the one before.
INSTANTIATE_TEST_SUITE_P(Memory, WindowSystemContract,
                         ::testing::Values(Backend{
                             "memory", [] { return std::make_shared<MemoryDesktop>(); }}),
                         testing::backendName);

// An upper bound, not a delay: the waits using it end as soon as the work handle is signalled.
constexpr int kPatienceMs = 30000;

// A timeout of 0 turns this into a probe of the current state. Running out of time and failing to
// wait both read as false.
bool readable(WaitHandle handle, int timeoutMs) {
#if defined(_WIN32)
  return WaitForSingleObject(handle, static_cast<DWORD>(timeoutMs)) == WAIT_OBJECT_0;
#else
  pollfd fd{handle, POLLIN, 0};
  // With one entry, poll answers 1 when something is reported. POLLIN is still checked because
  // poll also reports errors and hang-ups that were not asked for.
  return poll(&fd, 1, timeoutMs) == 1 && (fd.revents & POLLIN) != 0;
#endif
}

int64_t ownProcessId() {
#if defined(_WIN32)
  return static_cast<int64_t>(GetCurrentProcessId());
#else
  return static_cast<int64_t>(getpid());
#endif
}

// What one step of a walk read about a window, the way the control reads it.
struct Seen {
  Hwnd window;
  int32_t length;
  std::string className;
  bool operator==(const Seen&) const = default;
};

// These reach `readEach`, which can capture nothing. Being thread-local, they work only if the
// callback runs on the thread that started the walk.
thread_local MemoryDesktop* tDesktop = nullptr;
thread_local std::vector<Seen>* tSeen = nullptr;

// Makes exactly two queries per window, the length first and the class second. The test with the
// vanishing window relies on this order, and the query count relies on the number.
int32_t readEach(Hwnd window, int32_t) {
  const int32_t length = tDesktop->getWindowTextLength(window);
  tSeen->push_back({window, length, tDesktop->getClassName(window)});
  return 1;
}

class MemoryDesktopTest : public ::testing::Test {
 protected:
  // Not reentrant: a second walk started from inside the first would leave `tSeen` null for the
  // rest of the outer one. Clearing it at the end keeps no pointer to the returned local.
  std::vector<Seen> walk(Hwnd parent) {
    std::vector<Seen> seen;
    tDesktop = &desktop;
    tSeen = &seen;
    desktop.enumChildWindows(parent, &readEach, 0);
    tSeen = nullptr;
    return seen;
  }

  // Must be called on the thread that is to receive the texts. The hook keeps a reference to
  // `deliveries`, so no text may be delivered once that counter is gone; it is atomic because hook
  // and test may run on different threads.
  Hwnd box(std::atomic<int>& deliveries) {
    const Hwnd window = desktop.createWindow({"QvTestBox", ""});
    desktop.setTextHook(window, [&deliveries](IncomingText incoming) {
      ++deliveries;
      incoming.reply(SetTextStatus::Processed);
    });
    return window;
  }

  MemoryDesktop desktop;
};

TEST_F(MemoryDesktopTest, HandlesArePositiveAndNeverReused) {
  const Hwnd first = desktop.createWindow({"QvTestTop", ""});
  const Hwnd second = desktop.createWindow({"QvTestChild", "", first});
  desktop.destroyWindow(first);
  // Destroying `first` ends two windows, yet the new handle must lie above both, so numbers freed
  // by a destroy do not come back.
  const Hwnd third = desktop.createWindow({"QvTestTop", ""});
  EXPECT_GT(first, 0);
  EXPECT_GT(second, first);
  EXPECT_GT(third, second);
}

TEST_F(MemoryDesktopTest, CreateAndMoveRefuseWhatWouldBreakTheTree) {
  const Hwnd top = desktop.createWindow({"QvTestTop", ""});
  const Hwnd child = desktop.createWindow({"QvTestChild", "", top});
  const Hwnd gone = desktop.createWindow({"QvTestTop", ""});
  desktop.destroyWindow(gone);

  EXPECT_EQ(desktop.createWindow({"QvTestChild", "", gone}), 0) << "a gone parent";
  EXPECT_EQ(desktop.createWindow({"QvTestTop", "", 0, gone}), 0) << "a gone owner";

  // Three moves that must leave the tree as it was: under a descendant, under itself, and under a
  // destroyed window. The first two would make a cycle, in which a walk could not end.
  desktop.setParent(top, child);
  desktop.setParent(top, top);
  desktop.setParent(child, gone);
  EXPECT_EQ(desktop.getParent(top), 0) << "a window cannot go under its own descendant";
  EXPECT_EQ(desktop.getParent(child), top);

  // Parent 0 makes the child a top-level window. It has no owner either, so getParent then answers
  // 0.
  desktop.setParent(child, 0);
  EXPECT_EQ(desktop.getParent(child), 0);
  EXPECT_EQ(desktop.getWindow(top, GW_CHILD), 0);
}

TEST_F(MemoryDesktopTest, AWindowVanishingBetweenTwoQueriesLeavesTheWalkGoingOn) {
  const Hwnd top = desktop.createWindow({"QvTestTop", ""});
  const Hwnd last = desktop.createWindow({"QvTestLast", "1", top});
  const Hwnd vanishing = desktop.createWindow({"QvTestVanishing", "22", top});
  const Hwnd early = desktop.createWindow({"QvTestEarly", "333", top});
  const Hwnd nested = desktop.createWindow({"QvTestNested", "", early});

  // The second query of `vanishing`, its class, finds it destroyed.
  int queriesOfVanishing = 0;
  // The observer runs before the query is answered. For `vanishing` the length is read first and
  // gives 2; the class query then destroys the window and finds an empty name. The walk's own
  // query carries `top`, so it is not counted here.
  desktop.setQueryObserver([&](Hwnd window) {
    if (window == vanishing && ++queriesOfVanishing == 2) {
      desktop.destroyWindow(vanishing);
    }
  });
  EXPECT_EQ(walk(top), (std::vector<Seen>{{early, 3, "QvTestEarly"},
                                          {nested, 0, "QvTestNested"},
                                          {vanishing, 2, ""},
                                          {last, 1, "QvTestLast"}}));
}

TEST_F(MemoryDesktopTest, AWindowDestroyedBeforeItsTurnIsPassedOver) {
  const Hwnd top = desktop.createWindow({"QvTestTop", ""});
  const Hwnd second = desktop.createWindow({"QvTestSecond", "", top});
  const Hwnd first = desktop.createWindow({"QvTestFirst", "", top});
  desktop.setQueryObserver([&](Hwnd window) {
    if (window == first) {
      desktop.destroyWindow(second);
      // The observer removes itself while running, so the class query of `first` does not trigger
      // it again.
      desktop.setQueryObserver({});
    }
  });
  EXPECT_EQ(walk(top), (std::vector<Seen>{{first, 0, "QvTestFirst"}}));
}

TEST_F(MemoryDesktopTest, QueryCountCountsTheSixReadsAndNothingElse) {
  const Hwnd top = desktop.createWindow({"QvTestTop", ""});
  const Hwnd child = desktop.createWindow({"QvTestChild", "caption", top});
  desktop.createWindow({"QvTestChild", "", child});
  std::vector<Hwnd> observed;
  desktop.setQueryObserver([&](Hwnd window) { observed.push_back(window); });
  const long before = desktop.queryCount();

  // Six calls through five functions, the last on handle 0. The walk further down is the sixth
  // kind of read.
  desktop.getParent(top);
  desktop.getWindow(top, GW_CHILD);
  desktop.getClassName(child);
  desktop.getWindowTextLength(child);
  desktop.getWindowText(child);
  desktop.getWindowText(0);
  EXPECT_EQ(desktop.queryCount() - before, 6) << "a gone window's query counts too";

  desktop.isWindow(top);
  desktop.windowOwner(top);
  desktop.enumWindows([](Hwnd, int32_t) { return 1; }, 0);
  EXPECT_EQ(desktop.queryCount() - before, 6);

  EXPECT_EQ(walk(top).size(), 2u);
  // Two windows lie below `top`, so the walk adds 1 + 2 * 2 = 5 to the 6 before it. The observer
  // saw the same 11, and index 6 is the first one after the six single reads.
  EXPECT_EQ(desktop.queryCount() - before, 6 + 1 + 2 * 2) << "the walk, then two per window";
  EXPECT_EQ(observed.size(), 11u);
  EXPECT_EQ(observed.at(6), top) << "the walk is observed with its parent";
}

TEST_F(MemoryDesktopTest, AWindowWithoutAHookTakesNoText) {
  std::atomic<int> deliveries{0};
  const Hwnd plain = desktop.createWindow({"QvTestFrame", ""});
  const Hwnd unhooked = box(deliveries);
  // An empty hook takes the earlier one away, which must leave the window like one that had none.
  desktop.setTextHook(unhooked, {});
  WindowThread thread(desktop);
  const Hwnd foreign = thread.createWindow({"QvTestFrame", ""});

  for (Hwnd window : {plain, unhooked}) {
    EXPECT_EQ(desktop.sendSetText(window, "text"), SetTextStatus::NoWindow);
  }
  // From another thread, as from another program, the request is refused as malformed.
  EXPECT_EQ(desktop.sendSetText(foreign, "text"), SetTextStatus::Malformed);
  EXPECT_EQ(deliveries, 0);
}

TEST_F(MemoryDesktopTest, DestroyingAWindowFailsTheTextsWaitingForIt) {
  std::atomic<int> deliveries{0};
  WindowThread receiver(desktop);
  WindowThread sender(desktop);
  // Without pumping the text stays in the inbox, so the window can be destroyed while its sender
  // is still waiting.
  receiver.setPumping(false);
  const Hwnd target = receiver.call([&] { return box(deliveries); });
  // Each thread has its own handle, so it is asked for on the receiver's thread.
  const WaitHandle work = receiver.call([&] { return desktop.workHandle(); });

  std::atomic<int> status{-1};
  sender.post([&] { status = static_cast<int>(desktop.sendSetText(target, "never read")); });
  ASSERT_TRUE(readable(work, kPatienceMs)) << "the request reached the receiver's inbox";
  receiver.call([&] { desktop.destroyWindow(target); });
  // Tasks run in the order posted, so this returns only after the send has finished and stored its
  // status.
  sender.call([] {});
  EXPECT_EQ(static_cast<SetTextStatus>(status.load()), SetTextStatus::NoWindow);
  EXPECT_EQ(receiver.call([&] { return desktop.pump(); }), 0) << "a failed text is not delivered";
  EXPECT_EQ(deliveries, 0);
}

TEST_F(MemoryDesktopTest, PumpDeliversWhatTheDescriptorAnnounced) {
  std::atomic<int> deliveries{0};
  const Hwnd target = box(deliveries);
  const WaitHandle work = desktop.workHandle();
  ASSERT_NE(work, kNoWaitHandle);
  EXPECT_EQ(desktop.workHandle(), work) << "one descriptor per thread";
  EXPECT_FALSE(readable(work, 0));
  EXPECT_EQ(desktop.pump(), 0);

  WindowThread sender(desktop);
  std::atomic<int> status{-1};
  sender.post([&] { status = static_cast<int>(desktop.sendSetText(target, "hello")); });
  desktop.waitForWork(std::chrono::milliseconds(kPatienceMs));
  EXPECT_TRUE(readable(work, 0));
  EXPECT_EQ(desktop.pump(), 1);
  EXPECT_FALSE(readable(work, 0)) << "pumping clears the descriptor";
  sender.call([] {});
  EXPECT_EQ(static_cast<SetTextStatus>(status.load()), SetTextStatus::Processed);
  EXPECT_EQ(deliveries, 1);
  EXPECT_NE(sender.call([&] { return desktop.workHandle(); }), work);
}

TEST_F(MemoryDesktopTest, WindowOwnerNamesThisProcess) {
  const Hwnd window = desktop.createWindow({"QvTestTop", ""});
  const auto owner = desktop.windowOwner(window);
  ASSERT_TRUE(owner.has_value());
  EXPECT_EQ(owner->pid, ownProcessId());
  EXPECT_THAT(owner->program, ::testing::StartsWith("test_winsys_memory"));
  desktop.destroyWindow(window);
  EXPECT_FALSE(desktop.windowOwner(window).has_value());
}

TEST_F(MemoryDesktopTest, AnInstanceClaimIsSeenByEveryLaterClaimInTheProcess) {
  // A random name keeps claims left by an earlier repetition in the same process from making the
  // first claim answer true.
  const std::string name = "qvtest-" + std::to_string(std::random_device{}());
  EXPECT_FALSE(desktop.claimInstance(name, name, qv::winsys::ClaimMode::Join));
  EXPECT_TRUE(desktop.claimInstance(name, name, qv::winsys::ClaimMode::Join));
  MemoryDesktop other;
  EXPECT_TRUE(other.claimInstance(name, name, qv::winsys::ClaimMode::Join))
      << "the table belongs to the process";
  EXPECT_FALSE(other.claimInstance(name + "-other", name + "-other", qv::winsys::ClaimMode::Join));
}

}  // namespace
}  // namespace qv::winsys
