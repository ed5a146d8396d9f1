// quorvane-listener NAME: publishes a mailbox called NAME on the X display and prints every
// text it receives, until one of them is "quit".
#include <cstdio>

#include <quorvane/messenger.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quorvane-listener NAME\n");
    return 2;
  }
  quorvane::Messenger inbox(argv[1]);
  if (!inbox.ok()) {
    std::fprintf(stderr, "quorvane-listener: %s\n", inbox.error().c_str());
    return 1;
  }
  bool quit = false;
  inbox.onMessage([&](const std::string& text) {
    std::printf("message: %s\n", text.c_str());
    std::fflush(stdout);
    quit = text == "quit";
  });
  inbox.onAckRequested([](const quorvane::Peer& from) {
    std::printf("acknowledged %s (%s, pid %lld)\n", from.name.c_str(), from.program.c_str(),
                static_cast<long long>(from.pid));
    std::fflush(stdout);
  });
  std::printf("listening as %s\n", inbox.name().c_str());
  std::fflush(stdout);
  while (!quit && inbox.ok()) {
    inbox.processEvents(std::chrono::milliseconds(200));
  }
  if (!inbox.ok()) {
    std::fprintf(stderr, "quorvane-listener: %s\n", inbox.error().c_str());
    return 1;
  }
  return 0;
}
