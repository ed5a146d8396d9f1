// quorvane-sender NAME TEXT...: hands each TEXT to the mailbox called NAME and says what
// came of it. quorvane-sender --list: names every mailbox on the display.
#include <cstdio>
#include <cstring>

#include <quorvane/messenger.h>

int main(int argc, char** argv) {
  const bool list = argc == 2 && std::strcmp(argv[1], "--list") == 0;
  if (!list && argc < 3) {
    std::fprintf(stderr, "usage: quorvane-sender NAME TEXT... | quorvane-sender --list\n");
    return 2;
  }
  quorvane::Messenger outbox("quorvane-sender");
  if (!outbox.ok()) {
    std::fprintf(stderr, "quorvane-sender: %s\n", outbox.error().c_str());
    return 1;
  }
  if (list) {
    for (const quorvane::Peer& peer : outbox.peers()) {
      std::printf("%s\twindow %u\t%s\tpid %lld\n", peer.name.c_str(), peer.window,
                  peer.program.c_str(), static_cast<long long>(peer.pid));
    }
    return 0;
  }
  int failed = 0;
  for (int i = 2; i < argc; ++i) {
    const quorvane::SendStatus status = outbox.send(argv[1], argv[i]);
    std::printf("%s: %s\n", argv[i], quorvane::to_string(status));
    if (status == quorvane::SendStatus::NoSuchPeer) {
      return 3;
    }
    failed += status != quorvane::SendStatus::Delivered && status != quorvane::SendStatus::Accepted;
  }
  return failed == 0 ? 0 : 1;
}
