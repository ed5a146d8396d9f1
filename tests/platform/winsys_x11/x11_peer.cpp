// A second process for the X11 desktop tests. "box" publishes a text box and reports on
// stdout what reaches it; "claim" reports whether a program name was claimed first (with
// --wait-go, once a line comes). Both run until their stdin ends.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>

#include "platform/winsys/x11/x11_desktop.h"

namespace {

using qv::winsys::IncomingText;
using qv::winsys::SetTextStatus;

// Must give the same result as the fnv1a in x11_test_support.h, whose textLine builds the line
// expected from runBox. The unsigned char keeps bytes from 0x80 up from being sign-extended, and
// the product wraps modulo 2^64.
uint64_t fnv1a(const std::string& text) {
  uint64_t hash = 1469598103934665603ULL;
  for (unsigned char c : text) {
    hash = (hash ^ c) * 1099511628211ULL;
  }
  return hash;
}

// Covers at most the first 64 bytes, so "Az" gives "417a". An empty text gives "-", which keeps
// the field present in the TEXT line.
std::string hexOf(const std::string& text) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : text.substr(0, 64)) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex.empty() ? "-" : hex;
}

// Never blocks, since the poll has a zero timeout. End of input also counts as readable, and then
// read returns 0. Waiting input loses one byte per call.
bool inputEnded() {
  pollfd input{0, POLLIN, 0};
  if (poll(&input, 1, 0) <= 0) {
    return false;
  }
  char byte;
  return read(0, &byte, 1) <= 0;
}

int runBox(qv::winsys::WindowSystem& desktop, const char* className, const char* caption) {
  qv::winsys::Hwnd host = desktop.createWindow({"PeerHost", "peer", 0, 0, true});
  qv::winsys::Hwnd box = desktop.createWindow({className, caption, host, 0, true});
  std::deque<qv::winsys::SetTextReply> deferred;
  desktop.setTextHook(box, [&](IncomingText incoming) {
    const std::string& text = incoming.text;
    if (text == "die") {
      // Vanish mid-send, without an answer.
      _exit(3);
    }
    if (text == "later") {
      std::printf("DEFERRED\n");
      std::fflush(stdout);
      // The sender stays unanswered until the loop below calls this reply, after pump() has
      // returned.
      deferred.push_back(std::move(incoming.reply));
      return;
    }
    if (text.rfind("reply:", 0) == 0) {
      // For "reply:123:hi" the search from 6 finds the colon at 9, strtol stops there with 123,
      // and "hi" is sent.
      std::size_t colon = text.find(':', 6);
      auto target = static_cast<qv::winsys::Hwnd>(std::strtol(text.c_str() + 6, nullptr, 10));
      // This send runs before the incoming text is answered, so two sends are open at once.
      SetTextStatus status = desktop.sendSetText(target, text.substr(colon + 1));
      std::printf("NESTED %d\n", static_cast<int>(status));
    } else {
      std::printf("TEXT %zu %016llx %s %s\n", text.size(),
                  static_cast<unsigned long long>(fnv1a(text)), hexOf(text).c_str(),
                  incoming.origin == qv::winsys::SetTextOrigin::Foreign ? "foreign" : "own");
    }
    std::fflush(stdout);
    incoming.reply(SetTextStatus::Processed);
  });
  // Printed only once the hook is set, with the id a sender needs to reach the box.
  std::printf("READY %d\n", box);
  std::fflush(stdout);
  while (!inputEnded()) {
    desktop.pump();
    while (!deferred.empty()) {
      deferred.front()(SetTextStatus::Processed);
      deferred.pop_front();
    }
    pollfd ready[2] = {{0, POLLIN, 0}, {desktop.workHandle(), POLLIN, 0}};
    desktop.waitForWork(std::chrono::milliseconds(0));
    // Wakes early for stdin or desktop work, otherwise after 200 ms.
    poll(ready, 2, 200);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: x11_peer box <class> <caption> | claim <program> [--wait-go]\n");
    return 2;
  }
  auto desktop = qv::winsys::X11Desktop::create(std::getenv("DISPLAY"));
  std::string mode = argv[1];
  if (mode == "box" && argc == 4) {
    return runBox(*desktop, argv[2], argv[3]);
  }
  if (mode == "claim" && (argc == 3 || (argc == 4 && std::string(argv[3]) == "--wait-go"))) {
    if (argc == 4) {
      // Connected and ready; the claim waits for the word, so many copies claim at once.
      std::printf("READY\n");
      std::fflush(stdout);
      char word[8];
      // Blocks until the go line comes; input that ends first means no claim is made.
      if (read(0, word, sizeof word) <= 0) {
        return 2;
      }
    }
    std::printf("%s\n", desktop->claimInstance(argv[2], argv[2], qv::winsys::ClaimMode::Join)
                            ? "AGAIN"
                            : "FIRST");
    std::fflush(stdout);
    // The claim goes with the connection, so the process stays alive to hold it until stdin ends.
    while (!inputEnded()) {
      pollfd input{0, POLLIN, 0};
      poll(&input, 1, 1000);
    }
    return 0;
  }
  return 2;
}
