// What the API tests share: fresh names and waits on a Messenger (messenger_waits.h), and the
// helper programs, all through the public headers.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <quorvane/messenger.h>

#include "tests/api/hex.h"
#include "tests/api/messenger_waits.h"
#include "tests/support/child_process.h"

namespace qv::test {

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

// Reads the peer's lines up to the message `last`, counting those of the message `text`.
inline int handledBefore(ChildProcess& peer, const std::string& text, const std::string& last) {
  int count = 0;
  for (;;) {
    const std::optional<std::string> line = peer.readLine(20s);
    if (!line) {
      ADD_FAILURE() << "the peer never got the text sent after the row's";
      return -1;
    }
    if (*line == "message " + toHex(last)) {
      return count;
    }
    count += *line == "message " + toHex(text) ? 1 : 0;
  }
}

}  // namespace qv::test
