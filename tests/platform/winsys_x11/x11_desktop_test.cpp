// X11Desktop against a private Xvfb: what other X clients see of our windows, walks over
// trees that change under them, and set-text between real processes, including peers that
// stop, die or send garbage.
#include "platform/winsys/x11/x11_desktop.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_icccm.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/platform/winsys/window_system_contract.h"
#include "tests/platform/winsys_x11/x11_test_support.h"
#include "tests/support/child_process.h"
#include "tests/support/xvfb.h"

namespace qv::winsys {
namespace {

using test::ChildProcess;
using ::testing::HasSubstr;
using testing::pattern;
using testing::RawClient;
using testing::textLine;
using testing::uniqueName;

std::string run(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return output;
  }
  char chunk[4096];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) {
    output.append(chunk, got);
  }
  pclose(pipe);
  return output;
}

std::vector<Hwnd> collected;
int32_t collect(Hwnd window, int32_t) {
  collected.push_back(window);
  return 1;
}

std::vector<Hwnd> topLevels(WindowSystem& desktop) {
  collected.clear();
  desktop.enumWindows(collect, 0);
  return collected;
}

std::vector<Hwnd> descendants(WindowSystem& desktop, Hwnd parent) {
  collected.clear();
  desktop.enumChildWindows(parent, collect, 0);
  return collected;
}

class X11DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override { desktop = X11Desktop::create(std::getenv("DISPLAY")); }

  std::shared_ptr<WindowSystem> desktop;
};

TEST_F(X11DesktopTest, CannotOpenMissingDisplayNamesIt) {
  try {
    X11Desktop::create(":4095");
    FAIL() << "a display without a server opened";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "X11: cannot open display :4095");
  }
}

TEST_F(X11DesktopTest, OtherToolsSeeClassNamesAndCaptions) {
  Hwnd host = desktop->createWindow({"ThunderRT6UserControlDC", "Grüße host", 0, 0, true});
  Hwnd frame = desktop->createWindow({"ThunderRT6Frame", "QuorvaneStaticFrame", host, 0, true});
  ASSERT_GT(frame, 0);
  char id[32];
  std::snprintf(id, sizeof id, "0x%x", static_cast<unsigned>(host));

  std::string props =
      run(std::string("xprop -id ") + id + " WM_CLASS _NET_WM_NAME WM_NAME _NET_WM_PID");
  EXPECT_THAT(props, HasSubstr("\"ThunderRT6UserControlDC\""));
  EXPECT_THAT(props, HasSubstr("_NET_WM_NAME(UTF8_STRING) = \"Grüße host\""));
  EXPECT_THAT(props, HasSubstr("_NET_WM_PID(CARDINAL) = " + std::to_string(getpid())));

  std::string tree = run("xwininfo -root -tree");
  EXPECT_THAT(tree, HasSubstr("\"QuorvaneStaticFrame\""));
  EXPECT_THAT(tree, HasSubstr("(\"test_winsys_x11\" \"ThunderRT6Frame\")"));

  std::optional<WindowOwner> owner = desktop->windowOwner(frame);
  ASSERT_TRUE(owner);
  EXPECT_EQ(owner->pid, getpid());
  EXPECT_EQ(owner->program, "test_winsys_x11");
}

// How a window manager makes itself known: ICCCM ones own WM_S<screen>, EWMH ones name a
// check window on the root. A test of ours plays one of them, or none.
enum class Manager { None, Selection, SupportingCheck };

class WindowManagerFrames : public X11DesktopTest, public ::testing::WithParamInterface<Manager> {};

// A reparenting window manager puts each client inside a frame without WM_STATE; the
// frame's owner is the one the client names. Without a manager nothing is a frame, however
// much a window looks like one.
TEST_P(WindowManagerFrames, ParentOfAFrameIsTheClientsTransientFor) {
  RawClient wm;
  xcb_atom_t wmState = wm.atom("WM_STATE");
  xcb_atom_t check = wm.atom("_NET_SUPPORTING_WM_CHECK");
  if (GetParam() == Manager::None) {
    // The X server of a Wayland desktop always has its compositor's manager.
    auto owner = x11::reply(xcb_get_selection_owner_reply, wm.connection,
                            xcb_get_selection_owner(wm.connection, wm.atom("WM_S0")));
    if (owner && owner->owner != XCB_WINDOW_NONE) {
      GTEST_SKIP() << "a window manager runs on this display already";
    }
  }
  if (GetParam() == Manager::Selection) {
    xcb_set_selection_owner(wm.connection, wm.replyWindow, wm.atom("WM_S0"), XCB_CURRENT_TIME);
  }
  if (GetParam() == Manager::SupportingCheck) {
    xcb_change_property(wm.connection, XCB_PROP_MODE_REPLACE, wm.root, check, XCB_ATOM_WINDOW, 32,
                        1, &wm.replyWindow);
  }
  xcb_window_t owner = wm.window(wm.root);
  xcb_window_t frame = wm.window(wm.root);
  xcb_window_t client = wm.window(frame);
  // Above the client, so the frame's topmost child is not the one that counts.
  xcb_window_t decoration = wm.window(frame);
  xcb_icccm_set_wm_transient_for(wm.connection, decoration, wm.root);
  wm.property(client, wmState, wmState, 32, std::string(8, '\0'));
  xcb_icccm_set_wm_transient_for(wm.connection, client, owner);
  xcb_window_t plainFrame = wm.window(wm.root);
  xcb_window_t plainClient = wm.window(plainFrame);
  wm.property(plainClient, wmState, wmState, 32, std::string(8, '\0'));
  // A managed client that the manager did not reparent names its owner itself.
  xcb_window_t unframed = wm.window(wm.root);
  wm.property(unframed, wmState, wmState, 32, std::string(8, '\0'));
  xcb_icccm_set_wm_transient_for(wm.connection, unframed, owner);
  wm.window(unframed);
  wm.sync();

  const Hwnd framedOwner = GetParam() == Manager::None ? 0 : static_cast<Hwnd>(owner);
  EXPECT_EQ(desktop->getParent(static_cast<Hwnd>(frame)), framedOwner);
  EXPECT_EQ(desktop->getParent(static_cast<Hwnd>(plainFrame)), 0);
  EXPECT_EQ(desktop->getParent(static_cast<Hwnd>(client)), static_cast<Hwnd>(frame));
  EXPECT_EQ(desktop->getParent(static_cast<Hwnd>(unframed)), static_cast<Hwnd>(owner));

  // Inside a walk the answers come from the level read ahead; they must be the same.
  static std::vector<std::pair<Hwnd, Hwnd>> parents;
  static WindowSystem* walking;
  parents.clear();
  walking = desktop.get();
  desktop->enumWindows(
      [](Hwnd window, int32_t) {
        parents.emplace_back(window, walking->getParent(window));
        return 1;
      },
      0);
  EXPECT_THAT(parents, ::testing::Contains(std::pair<Hwnd, Hwnd>(frame, framedOwner)));
  EXPECT_THAT(parents, ::testing::Contains(std::pair<Hwnd, Hwnd>(plainFrame, 0)));
  EXPECT_THAT(parents, ::testing::Contains(std::pair<Hwnd, Hwnd>(unframed, owner)));

  // The root outlives the test's client; leave no manager behind for the next test.
  xcb_delete_property(wm.connection, wm.root, check);
  xcb_destroy_window(wm.connection, owner);
  xcb_destroy_window(wm.connection, frame);
  xcb_destroy_window(wm.connection, plainFrame);
  xcb_destroy_window(wm.connection, unframed);
  wm.sync();
}

INSTANTIATE_TEST_SUITE_P(Managers, WindowManagerFrames,
                         ::testing::Values(Manager::None, Manager::Selection,
                                           Manager::SupportingCheck),
                         [](const auto& info) {
                           switch (info.param) {
                             case Manager::None:
                               return std::string("None");
                             case Manager::Selection:
                               return std::string("Selection");
                             default:
                               return std::string("SupportingCheck");
                           }
                         });

struct MidWalk {
  RawClient* peer;
  std::vector<xcb_window_t> doomed;
  WindowSystem* desktop;
  std::vector<std::string> classes;
  int childCallbacks = 0;
};
MidWalk* midWalk;

TEST_F(X11DesktopTest, WalkGoesOnWhenTheTreeIsDestroyedUnderIt) {
  Hwnd survivor = desktop->createWindow({"Survivor", "last", 0, 0, true});
  desktop->createWindow({"SurvivorChild", "child", survivor, 0, true});
  RawClient peer;
  MidWalk state{&peer, {}, desktop.get(), {}, 0};
  for (int i = 0; i < 5; ++i) {
    xcb_window_t top = peer.window(peer.root);
    xcb_window_t middle = peer.window(top);
    peer.window(middle);
    peer.window(top);
    xcb_icccm_set_wm_class(peer.connection, middle, 10, "doomed\0Dm\0");
    state.doomed.push_back(top);
  }
  peer.sync();
  midWalk = &state;

  ::testing::internal::CaptureStderr();
  desktop->enumWindows(
      [](Hwnd window, int32_t) {
        MidWalk& walk = *midWalk;
        if (window == static_cast<Hwnd>(walk.doomed.back())) {
          // The topmost doomed tree: its first child is visited, then everything vanishes.
          walk.desktop->enumChildWindows(
              window,
              [](Hwnd child, int32_t) {
                MidWalk& inner = *midWalk;
                if (inner.childCallbacks++ == 0) {
                  for (xcb_window_t top : inner.doomed) {
                    xcb_destroy_window(inner.peer->connection, top);
                  }
                  inner.peer->sync();
                }
                inner.classes.push_back(inner.desktop->getClassName(child));
                return 1;
              },
              0);
          return 1;
        }
        walk.desktop->getParent(window);
        walk.desktop->enumChildWindows(
            window,
            [](Hwnd child, int32_t) {
              midWalk->classes.push_back(midWalk->desktop->getClassName(child));
              midWalk->desktop->getWindowTextLength(child);
              midWalk->desktop->getWindow(child, GW_CHILD);
              return 1;
            },
            0);
        return 1;
      },
      0);
  std::string errors = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(errors, "");
  EXPECT_THAT(state.classes, ::testing::Contains("SurvivorChild"));
  for (xcb_window_t gone : state.doomed) {
    auto window = static_cast<Hwnd>(gone);
    EXPECT_EQ(desktop->getClassName(window), "");
    EXPECT_EQ(desktop->getWindowTextLength(window), 0);
    EXPECT_EQ(desktop->getWindow(window, GW_CHILD), 0);
    EXPECT_EQ(desktop->getParent(window), 0);
    EXPECT_TRUE(descendants(*desktop, window).empty());
    EXPECT_FALSE(desktop->isWindow(window));
  }
}

// A walk reads the subtrees of the top-levels still to come in batches that grow as it goes;
// across the seams of those batches it must list what it would list reading one at a time.
TEST_F(X11DesktopTest, ALongWalkListsEveryWindowInItsOrder) {
  struct Seen {
    WindowSystem* desktop;
    std::set<Hwnd> ours;
    std::vector<std::string> lines;
    // Halfway through, the walk changes a window of its own: what it read ahead and what it
    // has asked and not yet read are forgotten, and the walk goes on reading afresh.
    Hwnd changeAt = 0;
    Hwnd mine = 0;
  };
  static Seen* seen;
  Hwnd mine = desktop->createWindow({"Mine", "mine", 0, 0, true});
  RawClient peer;
  Seen state{desktop.get(), {}, {}, 0, mine};
  std::vector<std::string> expected;
  auto named = [&](xcb_window_t window, const std::string& name) {
    const std::string wmClass = std::string("walk") + '\0' + name + '\0';
    xcb_icccm_set_wm_class(peer.connection, window, static_cast<uint32_t>(wmClass.size()),
                           wmClass.data());
    xcb_icccm_set_wm_name(peer.connection, window, XCB_ATOM_STRING, 8,
                          static_cast<uint32_t>(name.size()), name.data());
    return std::to_string(window) + " " + name + " " + name;
  };
  // Enough top-levels for several batches, and for more than one slice of their owners, so
  // that the change comes while the owners of later top-levels are still on their way; each
  // made after the last, so it lies above it.
  constexpr int kTopLevels = 1100;
  std::vector<std::vector<std::string>> trees;
  for (int i = 0; i < kTopLevels; ++i) {
    const std::string n = std::to_string(i);
    xcb_window_t top = peer.window(peer.root);
    xcb_window_t first = peer.window(top);
    xcb_window_t inner = peer.window(first);
    xcb_window_t second = peer.window(top);
    state.ours.insert(static_cast<Hwnd>(top));
    std::vector<std::string> tree{"top " + std::to_string(top)};
    named(top, "Top" + n);
    const std::string firstLine = named(first, "First" + n);
    const std::string innerLine = named(inner, "Inner" + n);
    // Depth first, a parent before its children, the topmost child first.
    tree.push_back(named(second, "Second" + n));
    tree.push_back(firstLine);
    tree.push_back(innerLine);
    trees.push_back(std::move(tree));
  }
  peer.sync();
  for (auto tree = trees.rbegin(); tree != trees.rend(); ++tree) {
    expected.insert(expected.end(), tree->begin(), tree->end());
  }

  seen = &state;
  const auto walk = [&] {
    state.lines.clear();
    desktop->enumWindows(
        [](Hwnd window, int32_t) {
          if (seen->ours.count(window) == 0) {
            return 1;
          }
          if (window == seen->changeAt) {
            seen->desktop->setCaption(seen->mine, "changed");
          }
          seen->lines.push_back("top " + std::to_string(window));
          seen->desktop->getParent(window);
          seen->desktop->enumChildWindows(
              window,
              [](Hwnd child, int32_t) {
                WindowSystem& desktop = *seen->desktop;
                desktop.getWindowTextLength(child);
                seen->lines.push_back(std::to_string(child) + " " + desktop.getClassName(child) +
                                      " " + desktop.getWindowText(child));
                return 1;
              },
              0);
          return 1;
        },
        0);
  };
  walk();
  EXPECT_EQ(state.lines, expected);
  state.changeAt = *std::next(state.ours.begin(), kTopLevels / 2);
  walk();
  EXPECT_EQ(state.lines, expected);
}

// Values read ahead for a walk must not outlive it, nor hide this thread's own changes.
TEST_F(X11DesktopTest, WalksSeeTheTreeAsItIsNow) {
  Hwnd host = desktop->createWindow({"Host", "before", 0, 0, true});
  Hwnd box = desktop->createWindow({"Box", "one", host, 0, true});
  RawClient peer;
  xcb_window_t foreign = peer.window(static_cast<xcb_window_t>(host));
  peer.sync();
  EXPECT_EQ(descendants(*desktop, host), (std::vector<Hwnd>{static_cast<Hwnd>(foreign), box}));

  xcb_icccm_set_wm_name(peer.connection, foreign, XCB_ATOM_STRING, 8, 3, "\xe9t\xe9");
  xcb_destroy_window(peer.connection, foreign);
  peer.sync();
  EXPECT_EQ(descendants(*desktop, host), (std::vector<Hwnd>{box}));

  static WindowSystem* walking;
  static std::vector<std::string> seen;
  walking = desktop.get();
  seen.clear();
  desktop->enumChildWindows(
      host,
      [](Hwnd window, int32_t) {
        seen.push_back(walking->getWindowText(window));
        walking->setCaption(window, "renamed");
        seen.push_back(walking->getWindowText(window));
        return 1;
      },
      0);
  EXPECT_EQ(seen, (std::vector<std::string>{"one", "renamed"}));

  xcb_window_t latin = peer.window(peer.root);
  xcb_icccm_set_wm_name(peer.connection, latin, XCB_ATOM_STRING, 8, 3, "\xe9t\xe9");
  peer.sync();
  EXPECT_EQ(desktop->getWindowText(static_cast<Hwnd>(latin)), "été");
  EXPECT_EQ(desktop->getWindowTextLength(static_cast<Hwnd>(latin)), 5);
}

// A peer process with a text box; its stdout tells what reached the box.
class PeerTest : public X11DesktopTest {
 protected:
  void SetUp() override {
    X11DesktopTest::SetUp();
    peer = std::make_unique<ChildProcess>(
        std::vector<std::string>{X11_PEER_PATH, "box", "ThunderRT6TextBox", ""});
    std::optional<std::string> ready = peer->readLine();
    ASSERT_TRUE(ready && ready->rfind("READY ", 0) == 0) << ready.value_or("(nothing)");
    box = std::stoi(ready->substr(6));
  }

  // Stops the peer and waits until it is stopped, so that what is sent meanwhile is all
  // waiting for it when it goes on.
  void holdPeer() {
    peer->signal(SIGSTOP);
    const std::string stat = "/proc/" + std::to_string(peer->pid()) + "/stat";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream file(stat);
      std::string line;
      std::getline(file, line);
      std::size_t state = line.rfind(") ");
      if (state != std::string::npos && line.compare(state + 2, 1, "T") == 0) {
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    FAIL() << "the peer did not stop";
  }

  std::unique_ptr<ChildProcess> peer;
  Hwnd box = 0;
};

struct Crossing {
  const char* name;
  std::string sent;
  std::string arrived;
};

void PrintTo(const Crossing& row, std::ostream* out) {
  *out << row.name << " (" << row.sent.size() << " bytes)";
}

class TextsCrossIntact : public PeerTest, public ::testing::WithParamInterface<Crossing> {};

TEST_P(TextsCrossIntact, ToAnotherProcess) {
  EXPECT_EQ(desktop->sendSetText(box, GetParam().sent), SetTextStatus::Processed);
  EXPECT_EQ(peer->readLine(), textLine(GetParam().arrived));
}

Crossing same(const char* name, const std::string& text) {
  return {name, text, text};
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, TextsCrossIntact,
    ::testing::Values(same("Empty", ""), same("OneByte", pattern(1)),
                      // Around the seams of the inline form: what fits in its request,
                      // in one part more, and in a property.
                      same("FillsTheRequest", pattern(10)), same("OneByteInAPart", pattern(11)),
                      same("FillsOnePart", pattern(30)), same("OneByteInASecondPart", pattern(31)),
                      same("InlineButOne", pattern(199)), same("InlineLongest", pattern(200)),
                      same("PropertyShortest", pattern(201)),
                      same("Property64KiB", pattern(64 << 10)),
                      same("PropertyLongest", pattern(kMaxTextBytes)),
                      same("Utf8", "Grüße — 日本語 🙂"),
                      Crossing{"CutAtANul", std::string("cut\0here", 8), "cut"},
                      Crossing{"CutAtANulAfterAPart",
                               pattern(30) + std::string(1, '\0') + pattern(30), pattern(30)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PeerTest, TooLongIsRefusedWithoutSending) {
  EXPECT_EQ(desktop->sendSetText(box, pattern(kMaxTextBytes + 1)), SetTextStatus::TooLong);
  EXPECT_EQ(desktop->sendSetText(box, "after"), SetTextStatus::Processed);
  EXPECT_EQ(peer->readLine(), textLine("after"));
}

TEST_F(PeerTest, NestedReplyArrivesBeforeTheSendReturns) {
  Hwnd mine = desktop->createWindow({"ThunderRT6TextBox", "", 0, 0, true});
  static std::vector<std::string> received;
  static bool sendingMeanwhile;
  static WindowSystem* self;
  received.clear();
  self = desktop.get();
  desktop->setTextHook(mine, [](IncomingText incoming) {
    received.push_back(incoming.text);
    sendingMeanwhile = self->isSending();
    EXPECT_EQ(incoming.origin, SetTextOrigin::Foreign);
    incoming.reply(SetTextStatus::Processed);
  });

  EXPECT_EQ(desktop->sendSetText(box, "reply:" + std::to_string(mine) + ":ACK back"),
            SetTextStatus::Processed);
  EXPECT_EQ(received, std::vector<std::string>{"ACK back"});
  EXPECT_TRUE(sendingMeanwhile);
  EXPECT_FALSE(desktop->isSending());
  EXPECT_EQ(peer->readLine(), "NESTED 0");
}

TEST_F(PeerTest, ReplyKeptByTheHookAnswersLater) {
  EXPECT_EQ(desktop->sendSetText(box, "later"), SetTextStatus::Processed);
  EXPECT_EQ(peer->readLine(), "DEFERRED");
}

TEST_F(PeerTest, StoppedPeerTimesOutAndItsLateAnswerIsIgnored) {
  peer->signal(SIGSTOP);
  EXPECT_EQ(desktop->sendSetText(box, "into the void"), SetTextStatus::Timeout);
  peer->signal(SIGCONT);
  // The stale request finds its text withdrawn and is answered Malformed under its old
  // serial; that answer must not be taken for this send's.
  EXPECT_EQ(desktop->sendSetText(box, "awake"), SetTextStatus::Processed);
  EXPECT_EQ(peer->readLine(), textLine("awake"));
}

// A long text (in a property) times out at a stopped receiver; the sender's next text of the
// same length goes on the same carrier before the receiver resumes. The stale request must not
// take the new text: each is delivered at most once, and each sender is told about its own.
TEST_F(PeerTest, AStaleRequestNeverTakesTheSendersNextText) {
  testing::WindowThread sender(*desktop);
  // The sender's first text makes its reply window, which holds the carriers.
  ASSERT_EQ(sender.call([&] { return desktop->sendSetText(box, "warm-up"); }),
            SetTextStatus::Processed);
  ASSERT_EQ(peer->readLine(), textLine("warm-up"));
  // Whatever the sender writes on its carriers, a client of its own sees it happen.
  RawClient watcher;
  const xcb_atom_t carrier = watcher.atom("_QUORVANE_TEXT_0");
  const uint32_t propertyChanges = XCB_EVENT_MASK_PROPERTY_CHANGE;
  for (Hwnd top : topLevels(*desktop)) {
    std::optional<WindowOwner> owner = desktop->windowOwner(top);
    if (desktop->getClassName(top) == "QuorvaneReplyWindow" && owner && owner->pid == getpid()) {
      xcb_change_window_attributes(watcher.connection, static_cast<xcb_window_t>(top),
                                   XCB_CW_EVENT_MASK, &propertyChanges);
    }
  }
  watcher.sync();
  auto written = [&](const xcb_generic_event_t& event) {
    const auto& change = reinterpret_cast<const xcb_property_notify_event_t&>(event);
    return (event.response_type & 0x7F) == XCB_PROPERTY_NOTIFY && change.atom == carrier &&
           change.state == XCB_PROPERTY_NEW_VALUE;
  };

  const std::string first = pattern(300);
  const std::string second(300, 'B');
  holdPeer();
  EXPECT_EQ(sender.call([&] { return desktop->sendSetText(box, first); }), SetTextStatus::Timeout);
  // Forget what the first send wrote; the next write is the second text's.
  watcher.sync();
  while (watcher.awaitEvent(written, std::chrono::milliseconds(0))) {
  }
  std::atomic<int> secondStatus{-1};
  sender.post([&] { secondStatus = static_cast<int>(desktop->sendSetText(box, second)); });
  ASSERT_TRUE(watcher.awaitEvent(written, std::chrono::seconds(20))) << "the second text stayed";
  peer->signal(SIGCONT);
  sender.call([] {});

  EXPECT_EQ(static_cast<SetTextStatus>(secondStatus.load()), SetTextStatus::Processed);
  EXPECT_EQ(peer->readLine(), textLine(second));
  EXPECT_EQ(desktop->sendSetText(box, "after"), SetTextStatus::Processed);
  EXPECT_EQ(peer->readLine(), textLine("after")) << "neither text came twice, nor the first late";
}

TEST_F(PeerTest, PeerThatDiesMidSendGivesNoWindow) {
  // A timeout would mean the sender missed the box's destruction.
  EXPECT_EQ(desktop->sendSetText(box, "die"), SetTextStatus::NoWindow);
  EXPECT_EQ(peer->wait(), 3);
  EXPECT_EQ(desktop->sendSetText(box, "gone"), SetTextStatus::NoWindow);
}

// The watch on a target's destruction outlives the send that set it; it must still tell.
TEST_F(PeerTest, PeerThatDiesOnALaterSendGivesNoWindowToo) {
  EXPECT_EQ(desktop->sendSetText(box, "hello"), SetTextStatus::Processed);
  EXPECT_EQ(peer->readLine(), textLine("hello"));
  EXPECT_EQ(desktop->sendSetText(box, "die"), SetTextStatus::NoWindow);
  EXPECT_EQ(peer->wait(), 3);
}

struct Malformed {
  const char* name;
  uint8_t format = 32;
  uint32_t version = 1;
  bool foreignProperty = false;  // a property atom outside the text pool
  bool writeProperty = true;
  xcb_atom_t type = 0;  // 0: UTF8_STRING
  int lengthDelta = 0;  // announced minus written
  uint32_t length = 5;
  bool answered = true;
  // The carrier of version 3: typed _QUORVANE_STAMPED_TEXT, the text behind this serial.
  std::optional<uint32_t> stamp = std::nullopt;
  bool left = false;  // the carrier belongs to another request and must stay as it is
};

// A carrier's value in the stamped form: the request's serial as four little-endian bytes,
// then the text.
std::string stamped(uint32_t serial, const std::string& text) {
  std::string value(4, '\0');
  for (int i = 0; i < 4; ++i) {
    value[i] = static_cast<char>(serial >> (8 * i));
  }
  return value + text;
}

class MalformedRequests : public PeerTest, public ::testing::WithParamInterface<Malformed> {};

TEST_P(MalformedRequests, AreDroppedAndAnsweredWhereTheyCanBe) {
  const Malformed& row = GetParam();
  RawClient hostile;
  xcb_atom_t utf8 = hostile.atom("UTF8_STRING");
  xcb_atom_t carrier =
      row.foreignProperty ? hostile.atom("SECRET_OF_SOMEONE") : hostile.atom("_QUORVANE_TEXT_0");
  xcb_atom_t setText = hostile.atom("_QUORVANE_SETTEXT");
  std::string text = pattern(row.length);
  xcb_atom_t stampedType = hostile.atom("_QUORVANE_STAMPED_TEXT");
  if (row.writeProperty) {
    xcb_atom_t type = row.type != 0 ? row.type : row.stamp ? stampedType : utf8;
    hostile.property(hostile.replyWindow, carrier, type, 8,
                     row.stamp ? stamped(*row.stamp, text) : text);
  }
  uint32_t announced = static_cast<uint32_t>(static_cast<int64_t>(text.size()) + row.lengthDelta);
  hostile.clientMessage(static_cast<xcb_window_t>(box), setText, row.format,
                        {hostile.replyWindow, carrier, 77, row.version, announced});
  if (row.answered) {
    EXPECT_EQ(hostile.awaitDone(77, std::chrono::milliseconds(10000)), 2u);
  }
  if (row.left) {
    auto still = x11::reply(
        xcb_get_property_reply, hostile.connection,
        xcb_get_property(hostile.connection, 0, hostile.replyWindow, carrier, XCB_ATOM_ANY, 0, 0));
    ASSERT_NE(still, nullptr);
    EXPECT_EQ(still->type, stampedType) << "the carrier was left to the request it belongs to";
  }

  // The receiver still runs, took nothing from the bad request, and answers good ones of
  // both property forms: stamped, and as senders wrote them before the stamp.
  xcb_atom_t next = hostile.atom("_QUORVANE_TEXT_1");
  hostile.property(hostile.replyWindow, next, utf8, 8, "fine");
  hostile.clientMessage(static_cast<xcb_window_t>(box), setText, 32,
                        {hostile.replyWindow, next, 78, 1, 4});
  EXPECT_EQ(hostile.awaitDone(78, std::chrono::milliseconds(10000)), 0u);
  if (!row.answered) {
    // The good request came behind the bad one; an answer to the bad one would have come first.
    EXPECT_FALSE(hostile.hasDone(77)) << "a request that names nobody to answer was answered";
  }
  EXPECT_EQ(peer->readLine(), textLine("fine"));
  hostile.property(hostile.replyWindow, next, stampedType, 8, stamped(79, "fine too"));
  hostile.clientMessage(static_cast<xcb_window_t>(box), setText, 32,
                        {hostile.replyWindow, next, 79, 3, 8});
  EXPECT_EQ(hostile.awaitDone(79, std::chrono::milliseconds(10000)), 0u);
  EXPECT_EQ(peer->readLine(), textLine("fine too"));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, MalformedRequests,
    ::testing::Values(
        Malformed{.name = "UnknownVersion", .version = 2},
        Malformed{.name = "MissingProperty", .writeProperty = false},
        Malformed{.name = "WrongType", .type = XCB_ATOM_STRING},
        Malformed{.name = "ShorterThanAnnounced", .lengthDelta = 3},
        Malformed{.name = "LongerThanAnnounced", .lengthDelta = -2},
        Malformed{.name = "OverTheLimit", .lengthDelta = int(kMaxTextBytes)},
        Malformed{.name = "ForeignProperty", .foreignProperty = true},
        Malformed{.name = "StampOfAnotherRequest", .version = 3, .stamp = 76, .left = true},
        Malformed{.name = "UnstampedCarrierOfAStampedRequest", .version = 3},
        Malformed{.name = "StampedCarrierOfAnUnstampedRequest", .stamp = 77},
        Malformed{
            .name = "StampedShorterThanAnnounced", .version = 3, .lengthDelta = 3, .stamp = 77},
        Malformed{
            .name = "StampedLongerThanAnnounced", .version = 3, .lengthDelta = -2, .stamp = 77},
        // Format 8 is the inline form; any other is nobody's request.
        Malformed{.name = "SixteenBitFormat", .format = 16, .answered = false}),
    [](const auto& info) { return std::string(info.param.name); });

struct MalformedInline {
  const char* name;
  std::string text = {};
  int lengthDelta = 0;  // announced minus sent
  uint8_t partFormat = 8;
  uint8_t version = 2;
  bool withdraw = false;
  // The answer to the bad request, once the next one came, and what reached the box.
  uint32_t status = 2;
  std::optional<std::string> taken = std::nullopt;
};

class MalformedInlineRequests : public PeerTest,
                                public ::testing::WithParamInterface<MalformedInline> {};

TEST_P(MalformedInlineRequests, TakeNothingThatDoesNotHoldUp) {
  const MalformedInline& row = GetParam();
  RawClient hostile;
  holdPeer();
  uint32_t announced =
      static_cast<uint32_t>(static_cast<int64_t>(row.text.size()) + row.lengthDelta);
  hostile.inlineRequest(static_cast<xcb_window_t>(box), hostile.replyWindow, 77, row.text,
                        announced, row.partFormat, row.version, row.withdraw);
  // A good request from the same sender ends whatever the bad one left unfinished.
  hostile.inlineRequest(static_cast<xcb_window_t>(box), hostile.replyWindow, 78, "fine", 4);
  hostile.sync();
  peer->signal(SIGCONT);
  // The bad request is answered first: at the latest when the good one comes.
  EXPECT_EQ(hostile.awaitDone(77, std::chrono::milliseconds(10000)), row.status);
  EXPECT_EQ(hostile.awaitDone(78, std::chrono::milliseconds(10000)), 0u);
  if (row.taken) {
    EXPECT_EQ(peer->readLine(), textLine(*row.taken));
  }
  EXPECT_EQ(peer->readLine(), textLine("fine"));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, MalformedInlineRequests,
    ::testing::Values(
        MalformedInline{.name = "OverTheInlineLimit", .text = pattern(201)},
        MalformedInline{.name = "UnknownVersion", .text = "abc", .version = 3},
        MalformedInline{.name = "PartsShortOfTheLength", .text = pattern(30), .lengthDelta = 25},
        MalformedInline{.name = "PartsOfTheWrongFormat", .text = pattern(15), .partFormat = 32},
        MalformedInline{.name = "Withdrawn", .text = "too late", .withdraw = true},
        MalformedInline{.name = "WithdrawnAfterItsParts", .text = pattern(45), .withdraw = true},
        MalformedInline{.name = "PartsBeyondTheLength",
                        .text = pattern(30),
                        .lengthDelta = -25,
                        .status = 0,
                        .taken = pattern(5)},
        MalformedInline{.name = "NulInside",
                        .text = std::string("ab\0cd", 5),
                        .status = 0,
                        .taken = std::string("ab")}),
    [](const auto& info) { return std::string(info.param.name); });

// Requests whose parts never come must not pile up: the oldest are answered and forgotten.
TEST_F(PeerTest, UnfinishedInlineRequestsAreBounded) {
  RawClient hostile;
  // Four more than the receiver collects at once.
  constexpr int kSenders = 68;
  std::vector<xcb_window_t> senders;
  senders.reserve(kSenders);
  for (int i = 0; i < kSenders; ++i) {
    senders.push_back(hostile.window(hostile.root));
  }
  for (uint32_t i = 0; i < senders.size(); ++i) {
    // Only the first 10 of the announced 30 bytes ever come.
    hostile.inlineRequest(static_cast<xcb_window_t>(box), senders[i], 100 + i, "", 30);
  }
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(hostile.awaitDone(100 + i, std::chrono::milliseconds(10000)), 2u) << i;
  }
  // A whole text from another sender behind them all: once it is answered, an answer to any
  // request still being collected would have come before it.
  hostile.inlineRequest(static_cast<xcb_window_t>(box), hostile.replyWindow, 999, "marker", 6);
  EXPECT_EQ(hostile.awaitDone(999, std::chrono::milliseconds(10000)), 0u);
  EXPECT_EQ(peer->readLine(), textLine("marker"));
  for (uint32_t i = 4; i < senders.size(); ++i) {
    EXPECT_FALSE(hostile.hasDone(100 + i)) << "request " << i << " is no longer collected";
  }
  EXPECT_EQ(desktop->sendSetText(box, "still here"), SetTextStatus::Processed);
  EXPECT_EQ(peer->readLine(), textLine("still here"));
}

// Whatever another client sends in our message types, however mangled, the receiver goes on
// and answers the next good request. The seed is fixed, so a failure can be replayed.
TEST_F(PeerTest, ASeriesOfMangledMessagesLeavesTheReceiverAnswering) {
  RawClient hostile;
  const std::array<xcb_atom_t, 5> types{
      hostile.atom("_QUORVANE_SETTEXT"), hostile.atom("_QUORVANE_SETTEXT_PART"),
      hostile.atom("_QUORVANE_SETTEXT_WITHDRAW"), hostile.atom("_QUORVANE_SETTEXT_DONE"),
      hostile.atom("_QUORVANE_TEXT_0")};
  const std::array<uint8_t, 4> formats{8, 16, 32, 32};
  std::mt19937 random(20261222);
  auto pick = [&](auto& among) { return among[random() % among.size()]; };
  auto window = [&] {
    const std::array<xcb_window_t, 3> windows{static_cast<xcb_window_t>(box), hostile.replyWindow,
                                              static_cast<xcb_window_t>(random())};
    return pick(windows);
  };
  // A text on the carrier some of the requests name, of a length that mostly does not match.
  hostile.property(hostile.replyWindow, types[4], hostile.atom("UTF8_STRING"), 8, pattern(7));
  for (int i = 0; i < 3000; ++i) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = pick(formats);
    message.window = window();
    message.type = pick(types);
    for (uint8_t& byte : message.data.data8) {
      byte = static_cast<uint8_t>(random());
    }
    // Mostly near misses: a reply window that exists, a version and length that could be.
    if (message.format == 32 && random() % 4 != 0) {
      message.data.data32[0] = window();
      message.data.data32[1] = random() % 2 == 0 ? types[4] : message.data.data32[1];
      message.data.data32[3] = random() % 3;
      message.data.data32[4] %= 16;
    } else if (message.format == 8 && random() % 4 != 0) {
      const xcb_window_t replyTo = window();
      for (int b = 0; b < 4; ++b) {
        message.data.data8[b] = static_cast<uint8_t>(replyTo >> (8 * b));
      }
      message.data.data8[8] = static_cast<uint8_t>(random() % 4);
      message.data.data8[9] = static_cast<uint8_t>(random() % 64);
    }
    xcb_send_event(hostile.connection, 0, static_cast<xcb_window_t>(box), XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&message));
    if (i % 100 == 99) {
      hostile.sync();
    }
  }
  hostile.sync();

  EXPECT_EQ(desktop->sendSetText(box, "after them all"), SetTextStatus::Processed);
  // Some mangled requests may have held up as texts; the good one comes after them.
  std::optional<std::string> line;
  for (int read = 0;
       read < 3000 && (line = peer->readLine()) && *line != textLine("after them all"); ++read) {
  }
  EXPECT_EQ(line, textLine("after them all"));
  EXPECT_EQ(desktop->sendSetText(box, pattern(500)), SetTextStatus::Processed);
  EXPECT_EQ(peer->readLine(), textLine(pattern(500)));
}

TEST_F(X11DesktopTest, TextToAnUnknownWindowOfOursIsAnsweredMalformed) {
  // The reply window is ours but no box: its creator gets the request and must refuse it.
  Hwnd plain = desktop->createWindow({"Plain", "caption", 0, 0, true});
  RawClient hostile;
  // A first send makes this thread's reply window; its target need not exist.
  xcb_window_t gone = hostile.window(hostile.root);
  xcb_destroy_window(hostile.connection, gone);
  hostile.sync();
  EXPECT_EQ(desktop->sendSetText(static_cast<Hwnd>(gone), "x"), SetTextStatus::NoWindow);
  xcb_atom_t carrier = hostile.atom("_QUORVANE_TEXT_0");
  hostile.property(hostile.replyWindow, carrier, hostile.atom("UTF8_STRING"), 8, "abc");
  // The claim and reply windows are this process's but not boxes; find one by its class.
  std::vector<Hwnd> tops = topLevels(*desktop);
  Hwnd reply = 0;
  for (Hwnd top : tops) {
    std::optional<WindowOwner> owner = desktop->windowOwner(top);
    if (desktop->getClassName(top) == "QuorvaneReplyWindow" && owner && owner->pid == getpid()) {
      reply = top;
    }
  }
  ASSERT_GT(reply, 0);
  hostile.clientMessage(static_cast<xcb_window_t>(reply), hostile.atom("_QUORVANE_SETTEXT"), 32,
                        {hostile.replyWindow, carrier, 9, 1, 3});
  std::optional<uint32_t> status;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!status && std::chrono::steady_clock::now() < deadline) {
    desktop->pump();
    status = hostile.awaitDone(9, std::chrono::milliseconds(20));
  }
  EXPECT_EQ(status, 2u);
  EXPECT_EQ(desktop->getWindowText(plain), "caption");
}

TEST_F(X11DesktopTest, WindowsBelongToTheThreadThatMadeThem) {
  std::atomic<Hwnd> box{0};
  std::atomic<bool> stop{false};
  std::vector<IncomingText> arrived;
  std::thread owner([&] {
    Hwnd mine = desktop->createWindow({"ThunderRT6TextBox", "", 0, 0, true});
    desktop->setTextHook(mine, [&](IncomingText incoming) {
      incoming.reply(SetTextStatus::Processed);
      arrived.push_back(std::move(incoming));
    });
    box = mine;
    while (!stop) {
      desktop->pump();
      desktop->waitForWork(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(desktop->sendSetText(mine, "own"), SetTextStatus::Processed);
  });
  while (box == 0) {
    std::this_thread::yield();
  }
  EXPECT_EQ(desktop->sendSetText(box, "from main"), SetTextStatus::Processed);
  stop = true;
  owner.join();
  ASSERT_EQ(arrived.size(), 2u);
  EXPECT_EQ(arrived[0].text, "from main");
  EXPECT_EQ(arrived[0].origin, SetTextOrigin::Foreign);
  EXPECT_EQ(arrived[1].text, "own");
  EXPECT_EQ(arrived[1].origin, SetTextOrigin::OwnThread);
  // The thread's connection closed with it, and its windows with the connection.
  EXPECT_FALSE(desktop->isWindow(box));
}

TEST_F(X11DesktopTest, OnlyOneOfTwoCopiesStartedTogetherIsFirst) {
  std::string program = uniqueName("viewer");
  ChildProcess one({X11_PEER_PATH, "claim", program});
  ChildProcess two({X11_PEER_PATH, "claim", program});
  std::vector<std::string> answers{one.readLine().value_or("none"),
                                   two.readLine().value_or("none")};
  std::sort(answers.begin(), answers.end());
  EXPECT_EQ(answers, (std::vector<std::string>{"AGAIN", "FIRST"}));
  EXPECT_TRUE(desktop->claimInstance(program, program, qv::winsys::ClaimMode::Join));

  std::string fresh = uniqueName("console");
  EXPECT_FALSE(desktop->claimInstance(fresh, fresh, qv::winsys::ClaimMode::Join));
  EXPECT_TRUE(desktop->claimInstance(fresh, fresh, qv::winsys::ClaimMode::Join));
  // The claim lives with the desktop object, not with the thread that made it.
  std::thread([&] {
    EXPECT_TRUE(desktop->claimInstance(fresh, fresh, qv::winsys::ClaimMode::Join));
  }).join();
  EXPECT_TRUE(desktop->claimInstance(fresh, fresh, qv::winsys::ClaimMode::Join));
}

}  // namespace
}  // namespace qv::winsys
