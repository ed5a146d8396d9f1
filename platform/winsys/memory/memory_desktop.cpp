// The in-process desktop: one window table under one lock, and an inbox per thread through
// which set-texts reach the thread that owns their window. It has no drawing, no input and no
// processes of its own; windows of other processes never appear on it.
#include "platform/winsys/memory/memory_desktop.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/eventfd.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/base/process.h"
#include "platform/base/utf.h"

namespace qv::winsys {
namespace {

constexpr Hwnd kFirstHandle = 0x10000;

// The bound of the calling thread's enumWindowsUntil under way, on whichever desktop it runs.
struct WalkBound {
  const void* desktop = nullptr;
  std::chrono::steady_clock::time_point deadline;
  bool cut = false;
};
thread_local WalkBound tWalkBound;

// Whether the walk under way on this thread has run past its bound. A window here costs a
// lookup under a lock, so a clock read for each costs nothing worth saving.
bool walkCutShort(const void* desktop) {
  WalkBound& bound = tWalkBound;
  if (bound.desktop == desktop && !bound.cut &&
      std::chrono::steady_clock::now() >= bound.deadline) {
    bound.cut = true;
  }
  return bound.desktop == desktop && bound.cut;
}

struct Inbox;

// One set-text that waits for its answer. The sender, the receiver's reply and the window's
// pending list share it, so whichever of them comes last may still touch it safely.
struct Request {
  std::string text;
  Hwnd target = 0;
  std::weak_ptr<Inbox> waiter;
  std::atomic<int> status{-1};
  // Whether the receiver took the text or its sender withdrew it, whichever came first: a taken
  // text is answered Accepted at the sender's bound, a withdrawn one is never delivered.
  enum Stage { Waiting, Taken, Withdrawn };
  std::atomic<int> stage{Waiting};

  bool done() const { return status.load(std::memory_order_acquire) >= 0; }
  bool take() {
    int expected = Waiting;
    return stage.compare_exchange_strong(expected, Taken, std::memory_order_acq_rel);
  }
  bool withdraw() {
    int expected = Waiting;
    return stage.compare_exchange_strong(expected, Withdrawn, std::memory_order_acq_rel);
  }
  void complete(SetTextStatus result);
  SetTextStatus result() const { return static_cast<SetTextStatus>(status.load()); }
};

// What waits for one thread: requests for its windows, and the handle that makes that
// visible to a wait loop (an eventfd on POSIX systems, a manual-reset event on Windows). The
// lock also orders the wake-ups of a sender waiting on this thread.
struct Inbox {
  std::mutex lock;
  std::condition_variable wake;
  std::deque<std::shared_ptr<Request>> queue;
  WaitHandle descriptor = kNoWaitHandle;
  int sendDepth = 0;  // touched only by the owning thread
  // Texts a box of this thread holds, with the time to answer Accepted for it; touched only by
  // the owning thread.
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::shared_ptr<Request>>> held;

#if defined(_WIN32)
  Inbox() : descriptor(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~Inbox() {
    if (descriptor != kNoWaitHandle) {
      CloseHandle(descriptor);
    }
  }
  void signal() {
    if (descriptor != kNoWaitHandle) {
      SetEvent(descriptor);
    }
  }
  void clearSignal() {
    if (descriptor != kNoWaitHandle) {
      ResetEvent(descriptor);
    }
  }
#else
  Inbox() : descriptor(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~Inbox() {
    if (descriptor >= 0) {
      close(descriptor);
    }
  }
  void signal() {
    if (descriptor >= 0) {
      const uint64_t one = 1;
      const ssize_t written = write(descriptor, &one, sizeof one);
      (void)written;
    }
  }
  void clearSignal() {
    if (descriptor >= 0) {
      uint64_t count = 0;
      const ssize_t got = read(descriptor, &count, sizeof count);
      (void)got;
    }
  }
#endif
  Inbox(const Inbox&) = delete;
  Inbox& operator=(const Inbox&) = delete;
};

// The first answer wins: a reply after a timeout or after the window died changes nothing.
void Request::complete(SetTextStatus result) {
  int expected = -1;
  if (!status.compare_exchange_strong(expected, static_cast<int>(result),
                                      std::memory_order_acq_rel)) {
    return;
  }
  if (auto inbox = waiter.lock()) {
    std::lock_guard guard(inbox->lock);
    inbox->wake.notify_all();
  }
}

struct Window {
  std::string className;
  std::string caption;
  Hwnd parent = 0;
  Hwnd owner = 0;
  bool hidden = true;
  std::thread::id thread;
  std::vector<Hwnd> children;  // topmost first
  std::shared_ptr<const TextHook> hook;
  std::vector<std::shared_ptr<Request>> pending;
};

// Answers Accepted for the held texts that are due, and forgets those already answered. Runs
// without any lock held: completing a request takes its sender's lock.
void releaseHeld(Inbox& inbox) {
  const auto now = std::chrono::steady_clock::now();
  std::vector<std::shared_ptr<Request>> due;
  std::erase_if(inbox.held, [&](const auto& held) {
    if (held.second->done()) {
      return true;
    }
    if (held.first <= now) {
      due.push_back(held.second);
      return true;
    }
    return false;
  });
  for (auto& request : due) {
    request->complete(SetTextStatus::Accepted);
  }
}

std::optional<std::chrono::steady_clock::time_point> nextHeldDue(const Inbox& inbox) {
  std::optional<std::chrono::steady_clock::time_point> next;
  for (const auto& [due, request] : inbox.held) {
    if (!request->done() && (!next || due < *next)) {
      next = due;
    }
  }
  return next;
}

std::mutex gClaimsLock;
// The process's claims by name and id, with the box each names (0 while none).
std::map<std::pair<std::string, std::string>, Hwnd, std::less<>> gClaims;

}  // namespace

struct MemoryDesktop::State {
  mutable std::mutex lock;
  std::unordered_map<Hwnd, Window> windows;
  std::vector<Hwnd> topLevels;  // topmost first
  Hwnd nextHandle = kFirstHandle;
  std::map<std::thread::id, std::shared_ptr<Inbox>> inboxes;
  std::shared_ptr<const QueryObserver> observer;
  std::atomic<long> queries{0};

  Window* find(Hwnd window) {
    if (window <= 0) {
      return nullptr;
    }
    auto it = windows.find(window);
    return it == windows.end() ? nullptr : &it->second;
  }

  std::vector<Hwnd>& siblingsOf(const Window& window) {
    return window.parent == 0 ? topLevels : windows.at(window.parent).children;
  }

  std::shared_ptr<Inbox> inboxOf(std::thread::id thread) {
    auto& inbox = inboxes[thread];
    if (!inbox) {
      inbox = std::make_shared<Inbox>();
    }
    return inbox;
  }

  std::shared_ptr<Inbox> ownInbox() {
    std::lock_guard guard(lock);
    return inboxOf(std::this_thread::get_id());
  }

  // Depth first, a parent before its children, each level topmost first.
  void collectDescendants(const Window& parent, std::vector<Hwnd>& out) const {
    for (Hwnd child : parent.children) {
      out.push_back(child);
      collectDescendants(windows.at(child), out);
    }
  }

  // Runs the fault-injection observer, then counts the query; the caller answers it.
  void beforeQuery(Hwnd window) {
    std::shared_ptr<const QueryObserver> current;
    {
      std::lock_guard guard(lock);
      current = observer;
    }
    if (current && *current) {
      (*current)(window);
    }
    queries.fetch_add(1, std::memory_order_relaxed);
  }

  // Calls back once per handle; one destroyed by an earlier callback is passed over.
  void visit(const std::vector<Hwnd>& handles, EnumProc proc, int32_t param) {
    for (Hwnd handle : handles) {
      if (walkCutShort(this)) {
        return;
      }
      {
        std::lock_guard guard(lock);
        if (find(handle) == nullptr) {
          continue;
        }
      }
      if (proc(handle, param) == 0) {
        return;
      }
    }
  }
};

MemoryDesktop::MemoryDesktop() : memory_(std::make_unique<State>()) {}

MemoryDesktop::~MemoryDesktop() {
  std::lock_guard guard(memory_->lock);
  for (auto& [handle, window] : memory_->windows) {
    for (auto& request : window.pending) {
      request->complete(SetTextStatus::NoWindow);
    }
  }
  for (auto& [thread, inbox] : memory_->inboxes) {
    std::lock_guard inboxGuard(inbox->lock);
    inbox->queue.clear();
  }
}

void MemoryDesktop::enumWindows(EnumProc proc, int32_t param) {
  std::vector<Hwnd> snapshot;
  {
    std::lock_guard guard(memory_->lock);
    snapshot = memory_->topLevels;
  }
  memory_->visit(snapshot, proc, param);
}

bool MemoryDesktop::enumWindowsUntil(EnumProc proc, int32_t param,
                                     std::chrono::steady_clock::time_point deadline) {
  WalkBound& bound = tWalkBound;
  // A walk inside a walk keeps the bound of the outer one.
  const bool outermost = bound.desktop == nullptr;
  if (outermost) {
    bound = {memory_.get(), deadline, false};
  }
  struct Reset {
    bool outermost;
    ~Reset() {
      if (outermost) {
        tWalkBound = {};
      }
    }
  } reset{outermost};
  enumWindows(proc, param);
  return !(bound.desktop == memory_.get() && bound.cut);
}

void MemoryDesktop::enumChildWindows(Hwnd parent, EnumProc proc, int32_t param) {
  memory_->beforeQuery(parent);
  std::vector<Hwnd> snapshot;
  {
    std::lock_guard guard(memory_->lock);
    const Window* window = memory_->find(parent);
    if (window == nullptr) {
      return;
    }
    memory_->collectDescendants(*window, snapshot);
  }
  memory_->visit(snapshot, proc, param);
}

Hwnd MemoryDesktop::getParent(Hwnd window) {
  memory_->beforeQuery(window);
  std::lock_guard guard(memory_->lock);
  const Window* found = memory_->find(window);
  if (found == nullptr) {
    return 0;
  }
  return found->parent != 0 ? found->parent : found->owner;
}

Hwnd MemoryDesktop::getWindow(Hwnd window, int32_t command) {
  memory_->beforeQuery(window);
  std::lock_guard guard(memory_->lock);
  const Window* found = memory_->find(window);
  if (found == nullptr || command != GW_CHILD || found->children.empty()) {
    return 0;
  }
  return found->children.front();
}

std::string MemoryDesktop::getClassName(Hwnd window) {
  memory_->beforeQuery(window);
  std::lock_guard guard(memory_->lock);
  const Window* found = memory_->find(window);
  return found == nullptr ? std::string() : found->className;
}

int32_t MemoryDesktop::getWindowTextLength(Hwnd window) {
  memory_->beforeQuery(window);
  std::lock_guard guard(memory_->lock);
  const Window* found = memory_->find(window);
  if (found == nullptr) {
    return 0;
  }
  return static_cast<int32_t>(
      std::min<std::size_t>(found->caption.size(), std::numeric_limits<int32_t>::max()));
}

std::string MemoryDesktop::getWindowText(Hwnd window) {
  memory_->beforeQuery(window);
  std::lock_guard guard(memory_->lock);
  const Window* found = memory_->find(window);
  return found == nullptr ? std::string() : found->caption;
}

SetTextStatus MemoryDesktop::sendSetText(Hwnd window, std::string_view text) {
  const std::string_view cut = base::untilNul(text);
  if (cut.size() > kMaxTextBytes) {
    return SetTextStatus::TooLong;
  }
  const auto self = std::this_thread::get_id();
  auto request = std::make_shared<Request>();
  std::shared_ptr<Inbox> own;
  std::shared_ptr<const TextHook> directHook;
  {
    std::lock_guard guard(memory_->lock);
    Window* target = memory_->find(window);
    if (target == nullptr || (!target->hook && target->thread == self)) {
      return SetTextStatus::NoWindow;
    }
    if (!target->hook) {
      // Only a text box takes a text from another thread; a frame or a top-level keeps its
      // caption whatever it is sent.
      return SetTextStatus::Malformed;
    }
    if (target->thread == self) {
      directHook = target->hook;
    } else {
      own = memory_->inboxOf(self);
      request->text = std::string(cut);
      request->target = window;
      request->waiter = own;
      auto& pending = target->pending;
      pending.erase(std::remove_if(pending.begin(), pending.end(),
                                   [](const auto& waiting) { return waiting->done(); }),
                    pending.end());
      pending.push_back(request);
      auto receiver = memory_->inboxOf(target->thread);
      std::lock_guard inboxGuard(receiver->lock);
      receiver->queue.push_back(request);
      receiver->signal();
      receiver->wake.notify_all();
    }
  }
  if (directHook) {
    (*directHook)(IncomingText{std::string(cut), SetTextOrigin::OwnThread, [](SetTextStatus) {}});
    return SetTextStatus::Processed;
  }

  struct Depth {
    int& depth;
    explicit Depth(int& d) : depth(d) { ++depth; }
    ~Depth() { --depth; }
  } depth(own->sendDepth);

  // Texts for this thread's own windows are the only work done while waiting: that is how an
  // answer to this very send (an acknowledgement) can arrive before the send returns.
  const auto deadline = setTextDeadline();
  while (!request->done()) {
    // Whoever waits on a text this thread holds must not wait longer for this send.
    releaseHeld(*own);
    const auto wakeAt = std::min(deadline, nextHeldDue(*own).value_or(deadline));
    bool work = false;
    {
      std::unique_lock guard(own->lock);
      own->wake.wait_until(guard, wakeAt, [&] { return request->done() || !own->queue.empty(); });
      work = !own->queue.empty();
    }
    if (request->done()) {
      break;
    }
    if (work) {
      pump();
    } else if (std::chrono::steady_clock::now() >= deadline) {
      request->complete(request->withdraw() ? SetTextStatus::Timeout : SetTextStatus::Accepted);
    }
  }
  return request->result();
}

Hwnd MemoryDesktop::createWindow(const WindowSpec& spec) {
  std::lock_guard guard(memory_->lock);
  if (spec.parent != 0 && memory_->find(spec.parent) == nullptr) {
    return 0;
  }
  const Hwnd owner = spec.parent == 0 ? spec.owner : 0;
  if (owner != 0 && memory_->find(owner) == nullptr) {
    return 0;
  }
  if (memory_->nextHandle == std::numeric_limits<Hwnd>::max()) {
    return 0;
  }
  const Hwnd handle = memory_->nextHandle++;
  Window window;
  window.className = spec.className;
  window.caption = spec.caption;
  window.parent = spec.parent;
  window.owner = owner;
  window.hidden = spec.hidden;
  window.thread = std::this_thread::get_id();
  auto& siblings = memory_->siblingsOf(window);
  siblings.insert(siblings.begin(), handle);
  memory_->windows.emplace(handle, std::move(window));
  return handle;
}

void MemoryDesktop::destroyWindow(Hwnd window) {
  // Hooks die after the lock is released: what they capture may call back into the desktop.
  std::vector<std::shared_ptr<const TextHook>> hooks;
  std::lock_guard guard(memory_->lock);
  Window* found = memory_->find(window);
  if (found == nullptr) {
    return;
  }
  std::vector<Hwnd> doomed{window};
  memory_->collectDescendants(*found, doomed);
  auto& siblings = memory_->siblingsOf(*found);
  siblings.erase(std::find(siblings.begin(), siblings.end(), window));
  for (Hwnd handle : doomed) {
    auto it = memory_->windows.find(handle);
    // A sender whose text will never be answered learns it now rather than at its timeout.
    for (auto& request : it->second.pending) {
      request->complete(SetTextStatus::NoWindow);
    }
    hooks.push_back(std::move(it->second.hook));
    memory_->windows.erase(it);
  }
}

void MemoryDesktop::setCaption(Hwnd window, std::string_view caption) {
  std::lock_guard guard(memory_->lock);
  if (Window* found = memory_->find(window)) {
    found->caption = std::string(caption);
  }
}

void MemoryDesktop::setHidden(Hwnd window, bool hidden) {
  std::lock_guard guard(memory_->lock);
  if (Window* found = memory_->find(window)) {
    found->hidden = hidden;
  }
}

void MemoryDesktop::setParent(Hwnd window, Hwnd parent) {
  std::lock_guard guard(memory_->lock);
  Window* found = memory_->find(window);
  if (found == nullptr || (parent != 0 && memory_->find(parent) == nullptr)) {
    return;
  }
  // A window cannot go under itself or one of its own descendants.
  for (Hwnd above = parent; above != 0; above = memory_->windows.at(above).parent) {
    if (above == window) {
      return;
    }
  }
  auto& oldSiblings = memory_->siblingsOf(*found);
  oldSiblings.erase(std::find(oldSiblings.begin(), oldSiblings.end(), window));
  found->parent = parent;
  found->owner = 0;
  auto& newSiblings = memory_->siblingsOf(*found);
  newSiblings.insert(newSiblings.begin(), window);
}

void MemoryDesktop::setTextHook(Hwnd window, TextHook hook) {
  // The old hook dies after the lock is released: what it captures may call back into us.
  std::shared_ptr<const TextHook> replaced;
  std::lock_guard guard(memory_->lock);
  if (Window* found = memory_->find(window)) {
    replaced = std::move(found->hook);
    found->hook = hook ? std::make_shared<const TextHook>(std::move(hook)) : nullptr;
  }
}

bool MemoryDesktop::isWindow(Hwnd window) {
  std::lock_guard guard(memory_->lock);
  return memory_->find(window) != nullptr;
}

std::optional<WindowOwner> MemoryDesktop::windowOwner(Hwnd window) {
  if (!isWindow(window)) {
    return std::nullopt;
  }
  return WindowOwner{base::processId(), base::programName()};
}

int MemoryDesktop::pump() {
  const auto own = memory_->ownInbox();
  const auto self = std::this_thread::get_id();
  int delivered = 0;
  for (;;) {
    std::shared_ptr<Request> request;
    {
      std::lock_guard guard(own->lock);
      if (own->queue.empty()) {
        own->clearSignal();
        break;
      }
      request = std::move(own->queue.front());
      own->queue.pop_front();
    }
    // A request whose sender gave up, or whose window died, is not delivered late.
    if (request->done() || !request->take()) {
      continue;
    }
    std::shared_ptr<const TextHook> hook;
    bool exists = false;
    {
      std::lock_guard guard(memory_->lock);
      const Window* target = memory_->find(request->target);
      if (target != nullptr && target->thread == self) {
        exists = true;
        hook = target->hook;
      }
    }
    if (!hook) {
      // The window went away, or stopped being a text box, while the text waited.
      request->complete(exists ? SetTextStatus::Malformed : SetTextStatus::NoWindow);
      continue;
    }
    std::weak_ptr<Inbox> holder = own;
    (*hook)(IncomingText{request->text, SetTextOrigin::Foreign,
                         [request](SetTextStatus status) { request->complete(status); },
                         [holder, request] {
                           if (auto inbox = holder.lock()) {
                             inbox->held.emplace_back(std::chrono::steady_clock::now() + kHoldLimit,
                                                      request);
                           }
                         }});
    ++delivered;
  }
  releaseHeld(*own);
  return delivered;
}

void MemoryDesktop::waitForWork(std::chrono::milliseconds timeout) {
  const auto own = memory_->ownInbox();
  auto until = std::chrono::steady_clock::now() +
               std::min(timeout, std::chrono::milliseconds(std::chrono::hours(24)));
  until = std::min(until, nextHeldDue(*own).value_or(until));
  std::unique_lock guard(own->lock);
  own->wake.wait_until(guard, until, [&] { return !own->queue.empty(); });
}

std::optional<std::chrono::steady_clock::time_point> MemoryDesktop::nextRelease() {
  return nextHeldDue(*memory_->ownInbox());
}

WaitHandle MemoryDesktop::workHandle() {
  return memory_->ownInbox()->descriptor;
}

bool MemoryDesktop::isSending() {
  std::lock_guard guard(memory_->lock);
  auto it = memory_->inboxes.find(std::this_thread::get_id());
  return it != memory_->inboxes.end() && it->second->sendDepth > 0;
}

bool MemoryDesktop::claimInstance(std::string_view name, std::string_view id, ClaimMode mode) {
  std::lock_guard guard(gClaimsLock);
  auto [held, made] = gClaims.try_emplace({std::string(name), std::string(id)}, 0);
  if (mode == ClaimMode::TakeOver) {
    held->second = 0;
    return false;
  }
  return !made;
}

void MemoryDesktop::setInstanceBox(std::string_view name, std::string_view id, Hwnd box) {
  std::lock_guard guard(gClaimsLock);
  if (auto held = gClaims.find(std::pair{std::string(name), std::string(id)});
      held != gClaims.end()) {
    held->second = box;
  }
}

InstanceHolder MemoryDesktop::instanceHolder(std::string_view name, std::string_view id) {
  std::lock_guard guard(gClaimsLock);
  auto held = gClaims.find(std::pair{std::string(name), std::string(id)});
  if (held == gClaims.end()) {
    return {};
  }
  return {true, 0, held->second};
}

void MemoryDesktop::setQueryObserver(QueryObserver observer) {
  std::shared_ptr<const QueryObserver> replaced;
  std::lock_guard guard(memory_->lock);
  replaced = std::move(memory_->observer);
  memory_->observer =
      observer ? std::make_shared<const QueryObserver>(std::move(observer)) : nullptr;
}

long MemoryDesktop::queryCount() const {
  return memory_->queries.load(std::memory_order_relaxed);
}

}  // namespace qv::winsys
