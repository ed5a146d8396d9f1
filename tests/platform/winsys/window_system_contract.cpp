/*
 * Tests what a window-system backend must do, once for each backend a suite is instantiated with,
 * and implements the helpers those tests share. WindowThread plays the other side: it runs posted
 * tasks in order on a thread of its own and pumps the desktop when it has none. Text boxes record
 * a delivery in a DeliveryLog before they answer, and a send to another thread blocks until an
 * answer, a destroyed window or a deadline ends it. Tests therefore synchronise through returned
 * sends, logs and `call`, which waits for its task. Windows are destroyed on the thread that made
 * them, by TearDown or by the WindowThread's destructor.
 */
#include "tests/platform/winsys/window_system_contract.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <thread>

namespace qv::winsys {

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SetTextStatus for failures to show the status by name.
void PrintTo(SetTextStatus status, std::ostream* out) {
  *out << to_string(status);
}

}  // namespace qv::winsys

namespace qv::winsys::testing {
namespace {

using namespace std::chrono_literals;

// How long a test waits for something that must happen; only a broken backend reaches it.
constexpr auto kPatience = 30s;

constexpr auto kProcessed = SetTextStatus::Processed;

thread_local std::vector<Hwnd>* tVisited = nullptr;

// Answers 0 at the window that fills the limit, which is therefore still recorded: with a limit of
// 2 the first call answers 1 and the second 0.
int32_t collect(Hwnd window, int32_t limit) {
  tVisited->push_back(window);
  return limit > 0 && tVisited->size() >= static_cast<std::size_t>(limit) ? 0 : 1;
}

// Runs one walk with the collecting callback; a limit of 0 lets it run to the end.
template <typename Walk>
std::vector<Hwnd> visitedBy(Walk walk, int32_t limit) {
  std::vector<Hwnd> visited;
  // The previous list is put back after the walk, so a walk started inside another walk's callback
  // does not take over its list.
  std::vector<Hwnd>* outer = tVisited;
  tVisited = &visited;
  walk(&collect, limit);
  tVisited = outer;
  return visited;
}

}  // namespace

// Becomes part of the test name, so a backend's name must be unique and hold only letters, digits
// and underscores.
std::string backendName(const ::testing::TestParamInfo<Backend>& info) {
  return info.param.name;
}

void PrintTo(const Backend& backend, std::ostream* out) {
  *out << backend.name;
}

// The thread starts in the body, once the other members exist, because `run` uses the lock and the
// queue at once. `id_` is kept separately and stays valid after the join.
WindowThread::WindowThread(WindowSystem& system) : system_(system) {
  thread_ = std::thread([this] { run(); });
  id_ = thread_.get_id();
}

// The windows go on their own thread, newest first, so children go before their parents. The
// system must outlive this object. Handles a test has already destroyed are destroyed again here,
// which the contract requires to do nothing.
WindowThread::~WindowThread() {
  post([this] {
    for (auto it = windows_.rbegin(); it != windows_.rend(); ++it) {
      system_.destroyWindow(*it);
    }
    windows_.clear();
  });
  {
    std::lock_guard guard(lock_);
    // Set after the clean-up was queued. `run` reads the flag under the same lock that takes the
    // queue, so it cannot stop with the clean-up still waiting.
    stopping_ = true;
  }
  // Setting the flag wakes nobody; this empty task does, and a thread that is not pumping would
  // otherwise sleep on and block the join.
  post([] {});
  thread_.join();
}

// Returns without waiting. A task posted from the thread itself goes into the next batch, so it
// runs after the current task or hook has returned.
void WindowThread::post(std::function<void()> task) {
  {
    std::lock_guard guard(lock_);
    tasks_.push_back(std::move(task));
  }
  posted_.notify_one();
}

Hwnd WindowThread::createWindow(const WindowSpec& spec) {
  // Runs on the thread so that the window belongs to it and its texts are delivered there. The
  // list of windows is likewise touched only on that thread.
  return call([this, spec] {
    const Hwnd window = system_.createWindow(spec);
    windows_.push_back(window);
    system_.isWindow(window);
    return window;
  });
}

void WindowThread::setPumping(bool pumping) {
  // Changed by a task, because `run` reads the flag on the same thread. Once this returns, the
  // thread pumps no more, or pumps again after the current batch.
  call([this, pumping] { pumping_ = pumping; });
}

void WindowThread::run() {
  for (;;) {
    std::deque<std::function<void()>> batch;
    bool stopping = false;
    {
      std::unique_lock guard(lock_);
      // A thread that does not pump sleeps until it is given a task; one that pumps waits on
      // the desktop in short slices, so that a task never waits long either.
      if (!pumping_) {
        posted_.wait(guard, [this] { return !tasks_.empty() || stopping_; });
      }
      // The batch is taken under the lock but run outside it, so a task can post further tasks or
      // block in a send without holding up other threads that post.
      batch.swap(tasks_);
      stopping = stopping_;
    }
    for (auto& task : batch) {
      task();
    }
    if (stopping) {
      return;
    }
    // Tasks come before pumping: after a batch the loop looks for more tasks first and turns to
    // the desktop only when it finds none.
    if (pumping_ && batch.empty()) {
      system_.pump();
      system_.waitForWork(std::chrono::milliseconds(2));
    }
  }
}

void DeliveryLog::add(Delivery delivery) {
  std::lock_guard guard(lock_);
  deliveries_.push_back(std::move(delivery));
  added_.notify_all();
}

std::size_t DeliveryLog::size() const {
  std::lock_guard guard(lock_);
  return deliveries_.size();
}

// Returns a copy, since another thread may add to the list as soon as the lock is released. An
// empty log gives a default Delivery.
Delivery DeliveryLog::last() const {
  std::lock_guard guard(lock_);
  return deliveries_.empty() ? Delivery{} : deliveries_.back();
}

// True as soon as at least `count` deliveries are there, also when they came before the call;
// false once the patience has run out.
bool DeliveryLog::waitFor(std::size_t count) const {
  std::unique_lock guard(lock_);
  return added_.wait_for(guard, kPatience, [&] { return deliveries_.size() >= count; });
}

void WindowSystemContract::SetUp() {
  system_ = GetParam().make();
  ASSERT_NE(system_, nullptr);
}

// Newest first, as in WindowThread. The list still holds windows a test destroyed itself, so
// destroying a missing window must be harmless.
void WindowSystemContract::TearDown() {
  for (auto it = windows_.rbegin(); it != windows_.rend(); ++it) {
    system_->destroyWindow(*it);
  }
  windows_.clear();
}

// A failed creation is reported but does not stop the test; the handle is recorded and returned
// all the same.
Hwnd WindowSystemContract::make(const WindowSpec& spec) {
  const Hwnd window = ws().createWindow(spec);
  EXPECT_GT(window, 0) << "cannot create " << spec.className;
  windows_.push_back(window);
  return window;
}

WindowSystemContract::Answer WindowSystemContract::replyWith(SetTextStatus status) {
  return [status](IncomingText& incoming) { incoming.reply(status); };
}

Hwnd WindowSystemContract::makeBox(DeliveryLog& log, Answer answer) {
  const Hwnd box = make({"QvTestBox", "", 0});
  // A plain pointer, because the system stores the hook: a shared pointer inside it would keep the
  // system alive through itself.
  WindowSystem* system = system_.get();
  ws().setTextHook(box, [&log, system, answer](IncomingText incoming) {
    // Logged before the answer for two reasons: the answer may move `incoming` away, and a sender
    // on another thread may read the log as soon as the reply releases it.
    log.add({incoming.text, incoming.origin, std::this_thread::get_id(), system->isSending()});
    answer(incoming);
  });
  return box;
}

Hwnd WindowSystemContract::makeForeignBox(WindowThread& thread, DeliveryLog& log, Answer answer) {
  const Hwnd box = thread.createWindow({"QvTestBox", "", 0});
  EXPECT_GT(box, 0);
  WindowSystem* system = system_.get();
  // The hook is set on the window's own thread, and `call` waits for it, so the box can take texts
  // when this function returns.
  thread.call([&log, system, box, answer] {
    system->setTextHook(box, [&log, system, answer](IncomingText incoming) {
      log.add({incoming.text, incoming.origin, std::this_thread::get_id(), system->isSending()});
      answer(incoming);
    });
  });
  return box;
}

// Keeps this thread receiving while it waits; otherwise a peer sending to one of its windows would
// get no answer. A false result means the patience ran out.
bool WindowSystemContract::pumpUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    ws().pump();
    // A change to what `done` reads need not wake the desktop, so the wait is cut into short
    // slices and the condition is checked again after each.
    ws().waitForWork(20ms);
  }
  return true;
}

// Keeps the order of the walk, not that of `mine`, and drops top-level windows the test did not
// ask about.
std::vector<Hwnd> WindowSystemContract::topLevelsAmong(const std::vector<Hwnd>& mine) {
  std::vector<Hwnd> ours;
  for (Hwnd window : visitedBy([&](EnumProc proc, int32_t p) { ws().enumWindows(proc, p); }, 0)) {
    if (std::find(mine.begin(), mine.end(), window) != mine.end()) {
      ours.push_back(window);
    }
  }
  return ours;
}

std::vector<Hwnd> WindowSystemContract::descendants(Hwnd parent) {
  return visitedBy([&](EnumProc proc, int32_t p) { ws().enumChildWindows(parent, proc, p); }, 0);
}

// Counts callbacks, including the one that answered 0. A limit of 0 counts the whole walk.
int WindowSystemContract::topLevelCallbacksUntilStop(int limit) {
  return static_cast<int>(
      visitedBy([&](EnumProc proc, int32_t p) { ws().enumWindows(proc, p); }, limit).size());
}

int WindowSystemContract::childCallbacksUntilStop(Hwnd parent, int limit) {
  return static_cast<int>(
      visitedBy([&](EnumProc proc, int32_t p) { ws().enumChildWindows(parent, proc, p); }, limit)
          .size());
}

// --- The window tree ---

TEST_P(WindowSystemContract, TopLevelWindowsComeTopmostFirstAndANewOneGoesOnTop) {
  // The last field differs between the three windows to show that the order does not depend on it.
  const Hwnd a = make({"QvTestTop", "a", 0, 0, true});
  const Hwnd b = make({"QvTestTop", "b", 0, 0, false});
  const Hwnd c = make({"QvTestTop", "c", 0, 0, true});
  EXPECT_EQ(topLevelsAmong({a, b, c}), (std::vector<Hwnd>{c, b, a}));

  const Hwnd d = make({"QvTestTop", "d"});
  // `b` leaves from the middle and `d` arrives on top, so c, b, a becomes d, c, a.
  ws().destroyWindow(b);
  EXPECT_EQ(topLevelsAmong({a, b, c, d}), (std::vector<Hwnd>{d, c, a}));
}

TEST_P(WindowSystemContract, DescendantsComeDepthFirstEachLevelTopmostFirstHiddenIncluded) {
  // p holds c1 (with g1, g2) and then c2 (with h1); the later sibling is the topmost.
  const Hwnd p = make({"QvTestTop", "p"});
  const Hwnd c1 = make({"QvTestChild", "c1", p, 0, false});
  const Hwnd g1 = make({"QvTestChild", "g1", c1, 0, true});
  const Hwnd g2 = make({"QvTestChild", "g2", c1, 0, false});
  const Hwnd c2 = make({"QvTestChild", "c2", p, 0, true});
  const Hwnd h1 = make({"QvTestChild", "h1", c2, 0, true});

  // `c2` is the later child and comes first, followed by its own `h1` before the walk turns to
  // `c1`; there `g2` precedes `g1` for the same reason.
  EXPECT_EQ(descendants(p), (std::vector<Hwnd>{c2, h1, c1, g2, g1}));
  EXPECT_EQ(descendants(c1), (std::vector<Hwnd>{g2, g1}));
  EXPECT_TRUE(descendants(g1).empty());

  EXPECT_EQ(ws().getWindow(p, GW_CHILD), c2);
  EXPECT_EQ(ws().getWindow(c1, GW_CHILD), g2);
  EXPECT_EQ(ws().getWindow(g1, GW_CHILD), 0);
  EXPECT_EQ(ws().getWindow(p, 0), 0) << "only GW_CHILD answers";
  EXPECT_EQ(ws().getWindow(p, GW_CHILD + 1), 0);
  EXPECT_EQ(ws().getWindow(0, GW_CHILD), 0);

  // Both windows are switched to the opposite of the state they were created with.
  ws().setHidden(c2, false);
  ws().setHidden(g2, true);
  EXPECT_EQ(descendants(p), (std::vector<Hwnd>{c2, h1, c1, g2, g1}))
      << "hiding or showing does not change the order";
}

TEST_P(WindowSystemContract, WalksStopAtTheFirstCallbackThatAnswersZero) {
  const Hwnd p = make({"QvTestTop", "p"});
  std::vector<Hwnd> children;
  // The four others together with `p` give the five top-level windows that the largest limit below
  // needs.
  for (int i = 0; i < 4; ++i) {
    make({"QvTestTop", "other"});
    children.push_back(make({"QvTestChild", "c", p}));
  }
  // The grandchild hangs under the topmost child and so comes second in the walk. A limit of 2
  // therefore stops one level down, and the stop has to end the outer level as well.
  make({"QvTestChild", "grandchild", children.back()});
  const std::vector<Hwnd> all = descendants(p);
  ASSERT_EQ(all.size(), 5u);

  for (int limit : {1, 2, 5}) {
    SCOPED_TRACE(limit);
    const auto visited = visitedBy(
        [&](EnumProc proc, int32_t param) { ws().enumChildWindows(p, proc, param); }, limit);
    EXPECT_EQ(visited, std::vector<Hwnd>(all.begin(), all.begin() + limit));
    EXPECT_EQ(topLevelCallbacksUntilStop(limit), limit) << "there are at least 5 top-level windows";
  }
  // The limit of 6 is not reached, so the walk ends by itself after its five windows.
  EXPECT_EQ(childCallbacksUntilStop(p, 6), 5);
}

// The first top-level's callback of a bounded walk: sleeps past the walk's deadline, then
// asks for the window's descendants, as the control's walk does.
WindowSystem* tSlowWalked = nullptr;
std::chrono::steady_clock::time_point tSlowUntil;
int tSlowTopLevels = 0;
int tSlowChildren = 0;

int32_t countChild(Hwnd, int32_t) {
  ++tSlowChildren;
  return 1;
}

// Only the first call sleeps. The walk of the children passes no deadline of its own, so it shows
// whether the outer walk's deadline also binds walks started inside its callback.
int32_t slowTopLevel(Hwnd window, int32_t) {
  if (tSlowTopLevels++ == 0) {
    std::this_thread::sleep_until(tSlowUntil);
  }
  tSlowWalked->enumChildWindows(window, countChild, 0);
  return 1;
}

TEST_P(WindowSystemContract, ABoundedWalkDeliversNothingOnceItsDeadlineHasPassed) {
  for (int i = 0; i < 4; ++i) {
    const Hwnd top = make({"QvTestTop", "top"});
    make({"QvTestChild", "child", top});
  }
  const auto now = std::chrono::steady_clock::now();
  const std::vector<Hwnd> whole =
      visitedBy([&](EnumProc proc, int32_t p) { ws().enumWindows(proc, p); }, 0);
  // `complete` takes the walk's own result, which is false only when the deadline cut it short; a
  // callback that answers 0 still leaves it true.
  const auto bounded = [&](std::chrono::steady_clock::time_point deadline, int32_t limit,
                           bool& complete) {
    return visitedBy(
        [&](EnumProc proc, int32_t p) { complete = ws().enumWindowsUntil(proc, p, deadline); },
        limit);
  };

  bool complete = false;
  EXPECT_EQ(bounded(now + 1h, 0, complete), whole);
  EXPECT_TRUE(complete) << "a walk within its bound runs to its end";
  EXPECT_EQ(bounded(now + 1h, 2, complete).size(), 2u);
  EXPECT_TRUE(complete) << "a callback that ends a walk does not cut it short";
  EXPECT_TRUE(bounded(now - 1s, 0, complete).empty());
  EXPECT_FALSE(complete) << "a walk past its bound delivers nothing";

  tSlowWalked = &ws();
  // The counters outlive a single test, so they are reset here for the next backend or repetition.
  tSlowTopLevels = 0;
  tSlowChildren = 0;
  const auto deadline = std::chrono::steady_clock::now() + 20ms;
  // The deadline lies 20 ms ahead, which lets the first callback start in time, and the sleep ends
  // 30 ms after it, so whatever follows in that walk is late.
  tSlowUntil = deadline + 30ms;
  EXPECT_FALSE(ws().enumWindowsUntil(slowTopLevel, 0, deadline));
  EXPECT_EQ(tSlowTopLevels, 1) << "no top-level comes after the deadline";
  EXPECT_EQ(tSlowChildren, 0) << "nor any descendant of the one that was under way";
  // The deadline must end with the walk it was given to: an ordinary walk afterwards delivers
  // everything.
  EXPECT_EQ(visitedBy([&](EnumProc proc, int32_t p) { ws().enumWindows(proc, p); }, 0), whole)
      << "the next walk is whole again";
}

TEST_P(WindowSystemContract, SetParentMovesAWindowOnTopOfItsNewSiblings) {
  const Hwnd first = make({"QvTestTop", "first"});
  const Hwnd second = make({"QvTestTop", "second"});
  const Hwnd moving = make({"QvTestChild", "moving", first});
  make({"QvTestChild", "under moving", moving});
  const Hwnd staying = make({"QvTestChild", "staying", second});

  // `moving` is older than `staying` but must still land above it: the order follows the move, not
  // the age. The walk of `second` then gives `moving`, the window under it, and `staying`.
  ws().setParent(moving, second);
  EXPECT_EQ(ws().getParent(moving), second);
  EXPECT_EQ(ws().getWindow(second, GW_CHILD), moving);
  EXPECT_EQ(ws().getWindow(first, GW_CHILD), 0);
  EXPECT_TRUE(descendants(first).empty());
  const auto under = descendants(second);
  ASSERT_EQ(under.size(), 3u) << "a window moves with its own children";
  EXPECT_EQ(under.front(), moving);
  EXPECT_EQ(under.back(), staying);
}

TEST_P(WindowSystemContract, GetParentAnswersTheOwnerOfAPopupAndTheParentOfAChild) {
  const Hwnd owner = make({"QvTestTop", "owner"});
  // The fourth field names an owner, not a parent. getParent answers for both relations, but an
  // owned window does not appear among the owner's descendants.
  const Hwnd popup = make({"QvTestTop", "popup", 0, owner});
  const Hwnd child = make({"QvTestChild", "child", popup});

  EXPECT_EQ(ws().getParent(owner), 0);
  EXPECT_EQ(ws().getParent(popup), owner);
  EXPECT_EQ(ws().getParent(child), popup);
  EXPECT_EQ(topLevelsAmong({owner, popup, child}), (std::vector<Hwnd>{popup, owner}))
      << "an owned pop-up is a top-level window";
}

TEST_P(WindowSystemContract, ClassAndCaptionReadBackAsUtf8WithTheirLengthInBytes) {
  const std::string caption = "Grüße 東京";  // 8 characters, 14 bytes
  const Hwnd window = make({"QvTestFrame", caption});
  EXPECT_EQ(ws().getClassName(window), "QvTestFrame");
  EXPECT_EQ(ws().getWindowText(window), caption);
  // The two letters outside ASCII in the first word take 2 bytes each and the last two characters
  // 3 each: 7 + 1 + 6 = 14.
  EXPECT_EQ(ws().getWindowTextLength(window), 14);

  ws().setCaption(window, "");
  EXPECT_EQ(ws().getWindowText(window), "");
  EXPECT_EQ(ws().getWindowTextLength(window), 0);

  ws().setCaption(window, "QuorvaneStaticFrame");
  EXPECT_EQ(ws().getWindowText(window), "QuorvaneStaticFrame");
  EXPECT_EQ(ws().getWindowTextLength(window), 19);

  WindowThread thread(ws());
  const Hwnd foreign = thread.createWindow({"QvTestOther", "ü from elsewhere"});
  EXPECT_EQ(ws().getClassName(foreign), "QvTestOther");
  EXPECT_EQ(ws().getWindowText(foreign), "ü from elsewhere");
  // The caption is changed on the thread that owns the window, and this thread must then read the
  // new one.
  thread.call([&] { ws().setCaption(foreign, "renamed"); });
  EXPECT_EQ(ws().getWindowText(foreign), "renamed");
}

TEST_P(WindowSystemContract, AWindowThatIsGoneAnswersNothing) {
  WindowThread thread(ws());
  const Hwnd top = make({"QvTestTop", "top"});
  const Hwnd child = make({"QvTestChild", "child", top});
  const Hwnd grandchild = make({"QvTestChild", "grandchild", child});
  const Hwnd alone = make({"QvTestTop", "alone"});
  const Hwnd foreign = thread.createWindow({"QvTestTop", "foreign"});
  // Only `top` is destroyed by name; `child` and `grandchild` must go with it, which the table
  // below checks.
  ws().destroyWindow(top);
  ws().destroyWindow(alone);
  thread.call([&] { ws().destroyWindow(foreign); });

  const struct {
    const char* label;
    Hwnd window;
  } cases[] = {
      {"zero", 0},
      {"negative", -5},
      {"destroyed", alone},
      {"child of a destroyed parent", child},
      {"grandchild of a destroyed parent", grandchild},
      {"destroyed by another thread", foreign},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_FALSE(ws().isWindow(c.window));
    EXPECT_EQ(ws().getParent(c.window), 0);
    EXPECT_EQ(ws().getWindow(c.window, GW_CHILD), 0);
    EXPECT_EQ(ws().getClassName(c.window), "");
    EXPECT_EQ(ws().getWindowTextLength(c.window), 0);
    EXPECT_EQ(ws().getWindowText(c.window), "");
    EXPECT_TRUE(descendants(c.window).empty());
    EXPECT_EQ(ws().sendSetText(c.window, "anyone?"), SetTextStatus::NoWindow);
    // Changing or destroying a window that is gone must be a silent no-op, since the clean-up code
    // passes such handles too.
    ws().setCaption(c.window, "ignored");
    ws().destroyWindow(c.window);
    EXPECT_EQ(ws().getWindowText(c.window), "");
  }
  EXPECT_TRUE(topLevelsAmong({top, alone, foreign}).empty());
}

// --- Set-text ---

enum class Route { OwnThread, OtherThread };

TEST_P(WindowSystemContract, SetTextDeliversTheTextUpToItsFirstNulAndRefusesOneTooLong) {
  const std::string longest(kMaxTextBytes, 'x');
  // An empty `arrives` marks a text that must be refused. The length is measured after the cut at
  // the NUL: the last row sends kMaxTextBytes + 3 bytes, but only 2 of them count.
  const struct {
    const char* label;
    std::string sent;
    SetTextStatus status;
    std::optional<std::string> arrives;
  } cases[] = {
      {"plain", "hello", kProcessed, "hello"},
      {"non-ASCII", "Grüße 東京 ✓", kProcessed, "Grüße 東京 ✓"},
      {"empty", "", kProcessed, ""},
      {"cut at NUL", std::string("ab\0cd", 5), kProcessed, "ab"},
      {"NUL first", std::string("\0ab", 3), kProcessed, ""},
      {"the longest allowed", longest, kProcessed, longest},
      {"one byte too long", longest + "y", SetTextStatus::TooLong, std::nullopt},
      {"too long only after its NUL", "ab" + std::string(1, '\0') + longest, kProcessed, "ab"},
  };

  DeliveryLog& ownLog = newLog();
  DeliveryLog& peerLog = newLog();
  WindowThread thread(ws());
  const Hwnd ownBox = makeBox(ownLog);
  const Hwnd peerBox = makeForeignBox(thread, peerLog);

  for (const auto& c : cases) {
    // Both routes send from this thread and differ in who owns the box: a direct call for its own,
    // a blocking request for the other thread's.
    for (Route route : {Route::OwnThread, Route::OtherThread}) {
      const bool own = route == Route::OwnThread;
      SCOPED_TRACE(std::string(c.label) + (own ? ", own thread" : ", other thread"));
      DeliveryLog& log = own ? ownLog : peerLog;
      // The logs grow over the whole table, so each step compares with the count just before it.
      const std::size_t before = log.size();

      EXPECT_EQ(ws().sendSetText(own ? ownBox : peerBox, c.sent), c.status);
      if (!c.arrives) {
        EXPECT_EQ(log.size(), before) << "a refused text reaches no one";
        continue;
      }
      ASSERT_EQ(log.size(), before + 1) << "the hook runs before the send returns";
      const Delivery got = log.last();
      // Compared as a plain condition so that a mismatch in the longest text prints two sizes
      // instead of the texts.
      EXPECT_TRUE(got.text == *c.arrives)
          << "got " << got.text.size() << " bytes, want " << c.arrives->size();
      EXPECT_EQ(got.origin, own ? SetTextOrigin::OwnThread : SetTextOrigin::Foreign);
      EXPECT_EQ(got.thread, own ? std::this_thread::get_id() : thread.id());
      // A text to the thread's own window is a direct call and does not count as sending, even
      // while its hook runs.
      EXPECT_FALSE(got.sending);
    }
  }
}

// Another program's set-text names a window of ours that is no text box: a frame or the
// top-level above it. It is refused, and nothing of the window changes.
TEST_P(WindowSystemContract, OnlyATextBoxTakesATextFromElsewhere) {
  DeliveryLog& log = newLog();
  WindowThread thread(ws());
  const Hwnd top = thread.createWindow({"QvTestTop", "the top"});
  const Hwnd outer = thread.createWindow({"QvTestFrame", "QuorvaneStaticFrame", top});
  const Hwnd inner = thread.createWindow({"QvTestFrame", "SINK", outer});
  const Hwnd former = thread.createWindow({"QvTestBox", "", inner});
  // A hook is set and then removed, so `former` was a text box once. It must be refused just like
  // the frames that never had a hook.
  thread.call([&] {
    ws().setTextHook(former, [](IncomingText incoming) { incoming.reply(kProcessed); });
    ws().setTextHook(former, {});
  });
  const Hwnd box = makeForeignBox(thread, log);
  const struct {
    const char* label;
    Hwnd window;
    std::string caption;
  } windows[] = {
      {"top-level", top, "the top"},
      {"outer frame", outer, "QuorvaneStaticFrame"},
      {"inner frame", inner, "SINK"},
      {"a box whose hook was taken away", former, ""},
  };
  for (const auto& w : windows) {
    for (const std::string& text : {std::string("renamed"), std::string(500, 'r')}) {
      SCOPED_TRACE(std::string(w.label) + ", " + std::to_string(text.size()) + " bytes");
      EXPECT_EQ(ws().sendSetText(w.window, text), SetTextStatus::Malformed);
      EXPECT_EQ(ws().getWindowText(w.window), w.caption);
    }
  }
  EXPECT_EQ(log.size(), 0u);
  // Shows that the same thread still takes texts, so the refusals above came from the windows and
  // not from a receiver that had stopped.
  EXPECT_EQ(ws().sendSetText(box, "still a box"), kProcessed);
  EXPECT_EQ(log.last().text, "still a box");
}

TEST_P(WindowSystemContract, TheReceiversAnswerReachesASenderOnAnotherThread) {
  const struct {
    const char* label;
    SetTextStatus answer;
    bool later;  // kept by the box and answered after the hook has returned
  } cases[] = {
      {"processed", kProcessed, false},
      {"busy", SetTextStatus::Busy, false},
      {"malformed", SetTextStatus::Malformed, false},
      {"accepted", SetTextStatus::Accepted, false},
      {"processed later", kProcessed, true},
      {"busy later", SetTextStatus::Busy, true},
      {"accepted later", SetTextStatus::Accepted, true},
  };

  DeliveryLog& ownLog = newLog();
  DeliveryLog& peerLog = newLog();
  WindowThread thread(ws());
  // Selects the row the hooks answer with. It is atomic because the peer's hook reads it on the
  // other thread; it changes only between sends.
  std::atomic<std::size_t> row{0};
  // `later` is the thread the box lives on. A task posted to it from the hook runs after the hook
  // has returned, which makes the answer late. For the own box it is null and the moved text is
  // answered at once.
  auto answer = [&](WindowThread* later) -> Answer {
    return [&, later](IncomingText& incoming) {
      const auto& c = cases[row.load()];
      if (!c.later) {
        incoming.reply(c.answer);
        return;
      }
      // A task in a std::function must be copyable, so the moved text travels in a shared pointer.
      // The status is copied as well, so the task does not depend on the table.
      auto kept = std::make_shared<IncomingText>(std::move(incoming));
      const SetTextStatus status = c.answer;
      if (later != nullptr) {
        later->post([kept, status] { kept->reply(status); });
      } else {
        kept->reply(status);
      }
    };
  };
  const Hwnd ownBox = makeBox(ownLog, answer(nullptr));
  const Hwnd peerBox = makeForeignBox(thread, peerLog, answer(&thread));

  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].label);
    row = i;
    EXPECT_EQ(ws().sendSetText(peerBox, "to the peer"), cases[i].answer);
    // The own box answers with the same row, for example Busy, yet its sender gets Processed,
    // because it does not wait for that answer.
    EXPECT_EQ(ws().sendSetText(ownBox, "to myself"), kProcessed)
        << "a direct call waits for no answer";
  }
  EXPECT_EQ(peerLog.size(), std::size(cases));
  EXPECT_EQ(ownLog.size(), std::size(cases));
}

TEST_P(WindowSystemContract, AWaitingSenderReceivesTextsForItsOwnWindows) {
  // This thread sends to the peer; the peer's hook answers into this thread's box, whose hook
  // sends once more to the peer, which is itself still waiting: sends three deep.
  DeliveryLog& mine = newLog();
  DeliveryLog& peer = newLog();
  DeliveryLog& deeper = newLog();
  WindowThread thread(ws());
  WindowSystem* system = &ws();
  const Hwnd deepBox = makeForeignBox(thread, deeper);
  std::atomic<int> deepest{-1};
  std::atomic<bool> stillSending{false};
  // Runs on this thread while its first send is still waiting. Its own send can be answered
  // because the peer, waiting in turn for this hook, takes texts too.
  const Hwnd myBox = makeBox(mine, [&, system, deepBox](IncomingText& incoming) {
    deepest = static_cast<int>(system->sendSetText(deepBox, "deeper"));
    // Read after the inner send has returned. The outer one is still open, so sends under way have
    // to be counted; a flag cleared on return would answer false here.
    stillSending = system->isSending();
    incoming.reply(kProcessed);
  });
  std::atomic<int> inner{-1};
  const Hwnd peerBox = makeForeignBox(thread, peer, [&, system, myBox](IncomingText& incoming) {
    inner = static_cast<int>(system->sendSetText(myBox, "ack:" + incoming.text));
    incoming.reply(kProcessed);
  });

  EXPECT_FALSE(ws().isSending());
  // Sets off the whole chain: "request" goes to the peer, "ack:request" comes back here, and
  // "deeper" goes to the peer again. The answers then unwind in reverse order.
  EXPECT_EQ(ws().sendSetText(peerBox, "request"), kProcessed);
  EXPECT_FALSE(ws().isSending());
  EXPECT_EQ(static_cast<SetTextStatus>(inner.load()), kProcessed);
  EXPECT_EQ(static_cast<SetTextStatus>(deepest.load()), kProcessed);
  EXPECT_TRUE(stillSending) << "an inner send's return leaves the outer one waiting";

  ASSERT_EQ(mine.size(), 1u) << "the answer arrived before the send returned";
  const Delivery answer = mine.last();
  EXPECT_EQ(answer.text, "ack:request");
  EXPECT_EQ(answer.origin, SetTextOrigin::Foreign);
  EXPECT_EQ(answer.thread, std::this_thread::get_id());
  EXPECT_TRUE(answer.sending) << "it ran while this thread waited in its send";
  const Delivery request = peer.last();
  EXPECT_EQ(request.text, "request");
  // The peer was idle when "request" reached it, unlike the delivery of "deeper", which found it
  // inside a send.
  EXPECT_FALSE(request.sending);
  ASSERT_EQ(deeper.size(), 1u);
  EXPECT_EQ(deeper.last().text, "deeper");
  EXPECT_TRUE(deeper.last().sending) << "the peer was waiting for this thread's answer";
  EXPECT_EQ(deeper.last().thread, thread.id());
}

TEST_P(WindowSystemContract, TwoThreadsSendingToEachOtherBothGetThrough) {
  DeliveryLog& mine = newLog();
  DeliveryLog& peer = newLog();
  WindowThread thread(ws());
  const Hwnd myBox = makeBox(mine);
  const Hwnd peerBox = makeForeignBox(thread, peer);
  std::atomic<int> peerStatus{-1};
  WindowSystem* system = &ws();
  // Whether the two sends overlap is up to the scheduler; enough rounds make it likely.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    peerStatus = -1;
    // Posted rather than called: with `call` this thread would wait for the peer's send to end
    // instead of sending at the same time.
    thread.post([&, system, myBox] {
      peerStatus = static_cast<int>(system->sendSetText(myBox, "from the peer"));
    });
    EXPECT_EQ(ws().sendSetText(peerBox, "from me"), kProcessed);
    // The own send may return before the peer's text has arrived here, so this thread has to go on
    // pumping until the peer has its answer.
    ASSERT_TRUE(pumpUntil([&] { return peerStatus.load() >= 0; }));
    EXPECT_EQ(static_cast<SetTextStatus>(peerStatus.load()), kProcessed);
    if (HasFailure()) {
      return;  // a deadlocked round costs a timeout; one is enough to tell
    }
  }
  EXPECT_EQ(mine.size(), 20u);
  EXPECT_EQ(peer.size(), 20u);
}

// The one test that waits out kSetTextTimeout: both kinds of silence run side by side. A
// receiver that never took the text has it withdrawn, and never gets it later; one that took it
// and keeps it unanswered is handling it, and its sender is told so at its bound.
TEST_P(WindowSystemContract, ASenderGivesUpOnlyOnAReceiverThatNeverTookTheText) {
  DeliveryLog& hungLog = newLog();
  DeliveryLog& silentLog = newLog();
  WindowThread hung(ws());
  WindowThread silent(ws());
  WindowThread sender(ws());
  const Hwnd hungBox = makeForeignBox(hung, hungLog);
  // Keeps what it is sent without answering until told to answer; only its thread touches it.
  auto kept = std::make_shared<std::vector<IncomingText>>();
  std::atomic<bool> answering{false};
  const Hwnd silentBox = makeForeignBox(silent, silentLog, [&, kept](IncomingText& incoming) {
    if (answering) {
      incoming.reply(kProcessed);
    } else {
      kept->push_back(std::move(incoming));
    }
  });
  // From here on `hung` still runs tasks but takes no texts, so what is sent to its box stays in
  // the inbox.
  hung.setPumping(false);

  std::atomic<int> silentStatus{-1};
  WindowSystem* system = &ws();
  // Sent from a third thread so that both waits overlap; one after the other they would take twice
  // the timeout and miss the limit below.
  sender.post([&, system, silentBox] {
    silentStatus = static_cast<int>(system->sendSetText(silentBox, "first"));
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(ws().sendSetText(hungBox, "first"), SetTextStatus::Timeout);
  // Waits until the other send has returned and stored its status.
  sender.call([] {});
  EXPECT_EQ(static_cast<SetTextStatus>(silentStatus.load()), SetTextStatus::Accepted);
  EXPECT_LT(std::chrono::steady_clock::now() - started, kSetTextTimeout + 3s);
  EXPECT_FALSE(ws().isSending());
  EXPECT_EQ(silentLog.size(), 1u);

  // Answers that come too late, and requests read too late, must not disturb later sends.
  silent.call([kept] {
    for (auto& incoming : *kept) {
      incoming.reply(kProcessed);
    }
    kept->clear();
  });
  // Set after the kept texts are dealt with and before the next send, so "second" is answered at
  // once.
  answering = true;
  hung.setPumping(true);
  EXPECT_EQ(ws().sendSetText(hungBox, "second"), kProcessed);
  EXPECT_EQ(ws().sendSetText(silentBox, "second"), kProcessed);
  EXPECT_EQ(hungLog.last().text, "second");
  // One delivery in all: "first" was withdrawn at the timeout, so it does not turn up when the
  // thread pumps again.
  EXPECT_EQ(hungLog.size(), 1u) << "the withdrawn text came late";
  EXPECT_EQ(silentLog.last().text, "second");
  EXPECT_EQ(silentLog.size(), 2u);
}

// A bound of the caller's own, in scope on its thread, decides when a sender gives up, by the
// same rules as the five seconds: a text never taken is withdrawn, one taken is Accepted. An
// empty scope inside it gives back the five seconds, and each scope's end the bound before it.
TEST_P(WindowSystemContract, ACallersBoundDecidesWhenTheSenderGivesUp) {
  DeliveryLog& hungLog = newLog();
  DeliveryLog& silentLog = newLog();
  WindowThread hung(ws());
  WindowThread silent(ws());
  const Hwnd hungBox = makeForeignBox(hung, hungLog);
  auto kept = std::make_shared<std::vector<IncomingText>>();
  const Hwnd silentBox = makeForeignBox(
      silent, silentLog, [kept](IncomingText& incoming) { kept->push_back(std::move(incoming)); });
  hung.setPumping(false);

  using Clock = std::chrono::steady_clock;
  const auto started = Clock::now();
  {
    // The bound holds for sends from this thread while the object is in scope.
    const SetTextDeadline bound(Clock::now() + 300ms);
    EXPECT_EQ(ws().sendSetText(hungBox, "first"), SetTextStatus::Timeout);
  }
  {
    // A fresh bound, because waiting for the hung box used up the first one.
    const SetTextDeadline bound(Clock::now() + 300ms);
    const auto outer = setTextDeadline();
    EXPECT_EQ(ws().sendSetText(silentBox, "first"), SetTextStatus::Accepted);
    {
      const SetTextDeadline none(std::nullopt);
      // An empty scope must hide the outer bound: the default lies about kSetTextTimeout ahead,
      // while the outer one has already passed by now. The second taken off allows for the time
      // between the two readings.
      EXPECT_GT(setTextDeadline(), Clock::now() + kSetTextTimeout - 1s);
    }
    // The end of the inner scope must bring back the exact outer bound, even though it has
    // expired.
    EXPECT_EQ(setTextDeadline(), outer);
  }
  // Two waits of 300 ms come to about 0.6 s, well below the default timeout, so passing this shows
  // that the callers' bounds were used.
  EXPECT_LT(Clock::now() - started, kSetTextTimeout) << "the five seconds were waited out";
  EXPECT_FALSE(ws().isSending());
  EXPECT_EQ(silentLog.size(), 1u);

  silent.call([kept] {
    for (auto& incoming : *kept) {
      incoming.reply(kProcessed);
    }
    kept->clear();
  });
  hung.setPumping(true);
  EXPECT_EQ(ws().sendSetText(hungBox, "second"), kProcessed);
  EXPECT_EQ(hungLog.last().text, "second");
  EXPECT_EQ(hungLog.size(), 1u) << "the withdrawn text came late";
}

// A box that keeps a text to deliver it later asks the desktop to hold it: its sender is
// then told Accepted before its bound runs out, and the box's own answer later changes nothing.
TEST_P(WindowSystemContract, AHeldTextIsAcceptedInTheBoxsPlaceBeforeItsSenderGivesUp) {
  DeliveryLog& log = newLog();
  WindowThread thread(ws());
  WindowThread sender(ws());
  auto kept = std::make_shared<std::vector<IncomingText>>();
  std::atomic<bool> holding{true};
  std::atomic<bool> couldHold{false};
  const Hwnd box = makeForeignBox(thread, log, [&, kept](IncomingText& incoming) {
    if (!holding) {
      incoming.reply(kProcessed);
      return;
    }
    couldHold = static_cast<bool>(incoming.hold);
    // `hold` can be empty, so it is tested before the call. It has to be called before the text is
    // moved into `kept`.
    if (incoming.hold) {
      incoming.hold();
    }
    kept->push_back(std::move(incoming));
  });
  // Nothing is held yet, so the thread has no release due.
  EXPECT_FALSE(thread.call([&] { return ws().nextRelease().has_value(); }));

  std::atomic<int> status{-1};
  WindowSystem* system = &ws();
  sender.post([&, system, box] { status = static_cast<int>(system->sendSetText(box, "held")); });
  // The log is written before the hook calls `hold`, so this proves only that the text has
  // arrived.
  ASSERT_TRUE(log.waitFor(1));
  // Runs as a task on the box's thread and so waits for the hook to return, which ensures that the
  // hold is in place when the release time is read.
  const auto due = thread.call([&] { return ws().nextRelease(); });
  ASSERT_TRUE(couldHold) << "a text from elsewhere can be held";
  ASSERT_TRUE(due.has_value()) << "the box's thread knows when it must answer for it";
  // The hold began before this moment, so its release can lie at most kHoldLimit from now.
  EXPECT_LE(*due, std::chrono::steady_clock::now() + kHoldLimit);
  // Returns once the sender has been released. The box has not answered, so the Accepted comes
  // from the desktop, and afterwards no release is due.
  sender.call([] {});
  EXPECT_EQ(static_cast<SetTextStatus>(status.load()), SetTextStatus::Accepted);
  EXPECT_FALSE(thread.call([&] { return ws().nextRelease().has_value(); }));

  thread.call([kept] {
    for (auto& incoming : *kept) {
      // Busy differs from what the sender was told, and the next send must not pick it up as its
      // own result.
      incoming.reply(SetTextStatus::Busy);
    }
    kept->clear();
  });
  holding = false;
  EXPECT_EQ(ws().sendSetText(box, "answered"), kProcessed) << "the late answer disturbed nothing";
  EXPECT_EQ(log.last().text, "answered");
}

TEST_P(WindowSystemContract, ASenderLearnsWhenItsReceiverWindowIsDestroyed) {
  DeliveryLog& log = newLog();
  WindowThread thread(ws());
  auto kept = std::make_shared<std::optional<IncomingText>>();
  // Filled in after the box exists and before anything is sent to it, so the hook reads the final
  // handle. It is atomic because the hook runs on the other thread.
  std::atomic<Hwnd> target{0};
  WindowSystem* system = &ws();
  // The box keeps the text unanswered and its window is destroyed once the hook has returned.
  target = makeForeignBox(thread, log, [&, kept, system](IncomingText& incoming) {
    *kept = std::move(incoming);
    // Posted instead of destroying the window inside the hook, so the hook returns first and the
    // text is still kept, unanswered, when its window goes.
    thread.post([system, window = target.load()] { system->destroyWindow(window); });
  });

  // The destroy is what ends this send, since nobody replies in time.
  EXPECT_EQ(ws().sendSetText(target, "doomed"), SetTextStatus::NoWindow);
  EXPECT_FALSE(ws().isWindow(target));
  EXPECT_EQ(log.size(), 1u);
  // Answers a text whose window is gone and whose sender has left; the reply must simply have no
  // effect. It runs on the thread that owns `kept`.
  thread.call([kept] {
    if (*kept) {
      (*kept)->reply(kProcessed);
    }
    kept->reset();
  });
}

}  // namespace qv::winsys::testing
