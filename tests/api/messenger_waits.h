// Fresh names and waits on a Messenger against a deadline, through the public headers alone:
// what every test of programs meeting on a desktop needs, on any platform.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <random>
#include <string>

#include <quorvane/messenger.h>

namespace qv::test {

using namespace std::chrono_literals;

// A fresh name per test, so runs never meet each other's controls.
inline std::string uniqueName(const std::string& stem) {
  static std::mt19937 random{std::random_device{}()};
  return stem + "-" + std::to_string(random() % 1000000);
}

// Serves `messenger` until `done` holds or the deadline passes; answers `done()`.
inline bool serveUntil(quorvane::Messenger& messenger, const std::function<bool()>& done,
                       std::chrono::milliseconds within = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    messenger.processEvents(20ms);
  }
  return done();
}

inline std::optional<quorvane::Peer> findPeer(const quorvane::Messenger& messenger,
                                              const std::string& name) {
  for (const quorvane::Peer& peer : messenger.peers()) {
    if (peer.name == name) {
      return peer;
    }
  }
  return std::nullopt;
}

// Waits until a control named `name` shows on the display.
inline std::optional<quorvane::Peer> awaitPeer(quorvane::Messenger& messenger,
                                               const std::string& name) {
  std::optional<quorvane::Peer> found;
  serveUntil(messenger, [&] { return (found = findPeer(messenger, name)).has_value(); });
  return found;
}

// Waits until no control named `name` is left on the display.
inline bool awaitGone(quorvane::Messenger& messenger, const std::string& name) {
  return serveUntil(messenger, [&] { return !findPeer(messenger, name); });
}

}  // namespace qv::test
