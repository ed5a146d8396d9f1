// What the API tests share: fresh names, helper programs, and waits on a Messenger against a
// deadline, all through the public headers.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <quorvane/messenger.h>

#include "tests/api/hex.h"
#include "tests/support/child_process.h"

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

// `quorvane listen --as NAME`, up once it shows on the display.
inline std::unique_ptr<ChildProcess> startListener(quorvane::Messenger& observer,
                                                   const std::string& name,
                                                   std::vector<std::string> extra = {}) {
  std::vector<std::string> args{QUORVANE_PATH, "listen", "--as", name};
  args.insert(args.end(), extra.begin(), extra.end());
  auto child = std::make_unique<ChildProcess>(args);
  EXPECT_TRUE(awaitPeer(observer, name)) << "listener " << name << " never showed up";
  return child;
}

// The helper on the plain API, named `name`; up once it said so.
inline std::unique_ptr<ChildProcess> startMessengerPeer(const std::string& name,
                                                        std::vector<std::string> extra = {}) {
  std::vector<std::string> args{MESSENGER_PEER_PATH, toHex(name)};
  args.insert(args.end(), extra.begin(), extra.end());
  auto child = std::make_unique<ChildProcess>(args);
  EXPECT_EQ(child->readLine(), "ready");
  return child;
}

// The helper on the Qt API: `kind` is core, gui or widgets.
inline std::unique_ptr<ChildProcess> startQtPeer(const std::string& kind, const std::string& role,
                                                 const std::string& id,
                                                 std::vector<std::string> extra = {}) {
  std::vector<std::string> args{QT_PEER_PATH, kind, role, id};
  args.insert(args.end(), extra.begin(), extra.end());
  return std::make_unique<ChildProcess>(args);
}

}  // namespace qv::test
