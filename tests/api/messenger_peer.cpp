// A program on the public plain API alone, driven over its stdin by the API tests. It serves
// its Messenger from a poll loop of its own (fd, pollTimeout, processEvents), as a program
// with its own loop would.
//
//   messenger_peer NAME [--display D] [--exit-on-message] [--echo-to NAME]
// stdin:  send TO HEX | ack TO | quit          stdout: ready | error TEXT | status S
//         message HEX | ackRequested NAME PROGRAM PID | ackReceived NAME | lost TEXT
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include <quorvane/messenger.h>

#include "hex.h"

namespace {

void say(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: messenger_peer NAME [--display D] [--exit-on-message] "
                 "[--echo-to NAME]\n");
    return 2;
  }
  bool exitOnMessage = false;
  std::string echoTo;
  for (int i = 2; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--display" && i + 1 < argc) {
      const std::string display = argv[++i];
      if (display.empty()) {
        // No display at all: a Wayland session around the test would change the words.
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
      } else {
        setenv("DISPLAY", display.c_str(), 1);
      }
    } else if (option == "--exit-on-message") {
      exitOnMessage = true;
    } else if (option == "--echo-to" && i + 1 < argc) {
      echoTo = argv[++i];
    }
  }

  quorvane::Messenger messenger(qv::test::fromHex(argv[1]));
  if (!messenger.ok()) {
    say("error " + messenger.error());
    return 3;
  }
  messenger.onMessage([&](const std::string& text) {
    if (exitOnMessage) {
      // Gone before the sender hears back.
      _exit(0);
    }
    say("message " + qv::test::toHex(text));
    if (!echoTo.empty()) {
      say(std::string("echoed ") + quorvane::to_string(messenger.send(echoTo, "echo:" + text)));
    }
  });
  messenger.onAckRequested([&](const quorvane::Peer& from) {
    say("ackRequested " + from.name + " " + from.program + " " + std::to_string(from.pid));
  });
  messenger.onAckReceived([&](const quorvane::Peer& from) { say("ackReceived " + from.name); });
  say("ready");

  std::string pending;
  bool input = true;
  while (input) {
    if (!messenger.ok()) {
      say(std::string("status ") + quorvane::to_string(messenger.send("anyone", "after")));
      say("lost " + messenger.error());
      return 0;
    }
    pollfd watched[2] = {{0, POLLIN, 0}, {messenger.fd(), POLLIN, 0}};
    ::poll(watched, 2, static_cast<int>(messenger.pollTimeout().count()));
    messenger.processEvents();
    if ((watched[0].revents & (POLLIN | POLLHUP)) == 0) {
      continue;
    }
    char chunk[65536];
    const ssize_t got = ::read(0, chunk, sizeof chunk);
    if (got <= 0) {
      break;
    }
    pending.append(chunk, static_cast<std::size_t>(got));
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      const auto first = line.find(' ');
      const std::string command = line.substr(0, first);
      const std::string rest = first == std::string::npos ? "" : line.substr(first + 1);
      if (command == "send") {
        const auto space = rest.find(' ');
        const std::string to = qv::test::fromHex(rest.substr(0, space));
        const std::string text = qv::test::fromHex(rest.substr(space + 1));
        say(std::string("status ") + quorvane::to_string(messenger.send(to, text)));
      } else if (command == "ack") {
        say(std::string("status ") +
            quorvane::to_string(messenger.requestAck(qv::test::fromHex(rest))));
      } else if (command == "quit") {
        input = false;
      }
    }
  }
  return 0;
}
