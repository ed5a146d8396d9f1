// Serves the public API's objects of one thread from that thread's Qt event loop: a socket
// notifier on the display connection, plus a pass whenever the loop is about to sleep, since
// texts read while a send waited sit in a queue without waking the notifier. Modal dialogs
// and nested loops keep it running.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::qt {

// What an object served by the pump does on each pass.
class PumpClient {
 public:
  virtual ~PumpClient() = default;
  // Hands over everything that arrived for the thread (any client's pass serves all).
  virtual void pumpThread() = 0;
  virtual bool connected() const = 0;
  // Called once, from a pass, when connected() has turned false.
  virtual void connectionLost() = 0;
};

class ThreadPump;

// A client's place in its thread's pump, for as long as the client lives.
class PumpMembership {
 public:
  // `descriptor` is the display connection's; -1 leaves only the passes before sleeping.
  PumpMembership(PumpClient& client, int descriptor);
  ~PumpMembership();
  PumpMembership(const PumpMembership&) = delete;
  PumpMembership& operator=(const PumpMembership&) = delete;

 private:
  PumpClient& client_;
  std::shared_ptr<ThreadPump> pump_;
};

// Why the calling thread cannot serve a client from Qt's loop, or nothing when it can.
std::optional<std::string> pumpProblem();

}  // namespace quorvane::qt
