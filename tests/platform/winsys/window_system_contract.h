// What every window system must do, as one suite that each backend instantiates with a factory
// of its own desktop. Nothing here assumes the windows live in this process: another thread
// reaches the desktop only through the interface, as a peer program would.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/winsys/window_system.h"

namespace qv::winsys {

// Statuses by name in test messages.
void PrintTo(SetTextStatus status, std::ostream* out);

}  // namespace qv::winsys

namespace qv::winsys::testing {

using WindowSystemFactory = std::function<std::shared_ptr<WindowSystem>()>;

struct Backend {
  std::string name;
  WindowSystemFactory make;
};

// For INSTANTIATE_TEST_SUITE_P: names each instantiation after its backend.
std::string backendName(const ::testing::TestParamInfo<Backend>& info);
void PrintTo(const Backend& backend, std::ostream* out);

// A second user-interface thread: it runs the tasks it is given in order and, between them,
// pumps the window system as a program's loop would. The windows it creates belong to it and
// are destroyed on it when it ends.
class WindowThread {
 public:
  explicit WindowThread(WindowSystem& system);
  ~WindowThread();
  WindowThread(const WindowThread&) = delete;
  WindowThread& operator=(const WindowThread&) = delete;

  // Runs a task on the thread without waiting for it.
  void post(std::function<void()> task);

  // Runs a task on the thread and waits for its result.
  template <typename F>
  auto call(F&& task) -> decltype(task()) {
    using Result = decltype(task());
    auto packaged = std::make_shared<std::packaged_task<Result()>>(std::forward<F>(task));
    auto result = packaged->get_future();
    post([packaged] { (*packaged)(); });
    return result.get();
  }

  // A window owned by this thread. The creation is followed by a query on the same thread, so
  // the window is known to the whole desktop by the time this returns.
  Hwnd createWindow(const WindowSpec& spec);

  // A thread that stops pumping models a program that hangs; it still runs its tasks.
  void setPumping(bool pumping);

  std::thread::id id() const { return id_; }

 private:
  void run();

  WindowSystem& system_;
  std::mutex lock_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  bool pumping_ = true;  // touched only on the thread
  std::condition_variable posted_;
  std::vector<Hwnd> windows_;  // touched only on the thread
  std::thread::id id_;
  std::thread thread_;
};

// What a text hook saw, readable from any thread.
struct Delivery {
  std::string text;
  SetTextOrigin origin = SetTextOrigin::OwnThread;
  std::thread::id thread;
  bool sending = false;  // whether the receiving thread was itself waiting in a send
};

class DeliveryLog {
 public:
  void add(Delivery delivery);
  std::size_t size() const;
  Delivery last() const;
  // Waits against a generous deadline for at least `count` deliveries.
  bool waitFor(std::size_t count) const;

 private:
  mutable std::mutex lock_;
  mutable std::condition_variable added_;
  std::vector<Delivery> deliveries_;
};

class WindowSystemContract : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override;
  void TearDown() override;

  WindowSystem& ws() { return *system_; }

  // A log that outlives every window of the test, so no hook can reach a dead one.
  DeliveryLog& newLog() { return logs_.emplace_back(); }

  // A window of the test's own thread, destroyed at the end of the test.
  Hwnd make(const WindowSpec& spec);
  // How a test's text box answers what it was sent; it may also keep the text and answer later.
  using Answer = std::function<void(IncomingText&)>;
  static Answer replyWith(SetTextStatus status);

  // A text box of the test's own thread whose hook records into `log`, then answers.
  Hwnd makeBox(DeliveryLog& log, Answer answer = replyWith(SetTextStatus::Processed));
  // The same on another thread, which owns the box.
  Hwnd makeForeignBox(WindowThread& thread, DeliveryLog& log,
                      Answer answer = replyWith(SetTextStatus::Processed));

  // Pumps this thread, as its loop would, until `done` holds or a generous deadline passes.
  bool pumpUntil(const std::function<bool()>& done);

  // The top-level windows in enumeration order, keeping only those in `mine`.
  std::vector<Hwnd> topLevelsAmong(const std::vector<Hwnd>& mine);
  // Every descendant in enumeration order.
  std::vector<Hwnd> descendants(Hwnd parent);
  // How many callbacks a walk makes when its callback asks to stop after `limit`.
  int topLevelCallbacksUntilStop(int limit);
  int childCallbacksUntilStop(Hwnd parent, int limit);

 private:
  std::deque<DeliveryLog> logs_;
  std::shared_ptr<WindowSystem> system_;
  std::vector<Hwnd> windows_;
};

}  // namespace qv::winsys::testing
