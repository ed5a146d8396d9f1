// A program on the public plain API alone that joins a SingleInstance election, for the
// Windows process tests. It says which copy it is; a primary then prints each message it
// gets until its input ends, a later copy sends the message it was given and says what came
// of it.
//
//   single_peer ID_HEX [--wait-go] [--send TEXT_HEX]
// stdout: primary | secondary | error TEXT, then message HEX ... | status S
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include <quorvane/single_instance.h>

#include "tests/api/hex.h"

namespace {

void say(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: single_peer ID_HEX [--wait-go] [--send TEXT_HEX]\n");
    return 2;
  }
  bool waitGo = false;
  std::string send;
  bool sends = false;
  for (int i = 2; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--wait-go") {
      waitGo = true;
    } else if (option == "--send" && i + 1 < argc) {
      send = qv::test::fromHex(argv[++i]);
      sends = true;
    }
  }
  std::string line;
  if (waitGo && !std::getline(std::cin, line)) {
    return 2;
  }

  quorvane::SingleInstance instance(qv::test::fromHex(argv[1]));
  if (!instance.ok()) {
    say("error " + instance.error());
    return 3;
  }
  if (!instance.isPrimaryInstance()) {
    say("secondary");
    if (sends) {
      say(std::string("status ") + quorvane::to_string(instance.sendMessage(send)));
    }
    return 0;
  }
  say("primary");
  instance.onMessage(
      [](const std::string& message) { say("message " + qv::test::toHex(message)); });
  // The input ends when the test is done with this copy; until then it serves its messages.
  std::atomic<bool> done = false;
  std::thread input([&] {
    std::string ignored;
    while (std::getline(std::cin, ignored)) {
    }
    done = true;
  });
  while (!done) {
    instance.processEvents(std::chrono::milliseconds(50));
  }
  input.join();
  return 0;
}
