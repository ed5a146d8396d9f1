// Sends COUNT numbered messages "ID:N:" to the control named TARGET, one after another, and
// exits 0 when every send found its target. A sender of the concurrency tests. Each message is
// padded to some 50 bytes, so that on X11 it crosses in several messages that the receiver
// puts together while other senders' texts come in between.
#include <cstdio>
#include <string>

#include "control/quorvane.h"
#include "platform/base/utf.h"
#include "platform/host/form.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: burst_sender ID TARGET COUNT\n");
    return 2;
  }
  const std::string id = argv[1];
  qv::host::Form form(u"burst");
  auto& q = form.add<qv::control::Quorvane>(qv::base::fromUtf8("burst-" + id));
  q.TargetWindowName(qv::base::fromUtf8(argv[2]));
  const int count = std::stoi(argv[3]);
  int missed = 0;
  for (int n = 0; n < count; ++n) {
    const std::string text = id + ":" + std::to_string(n) + ":" + std::string(40, '.');
    missed += q.SendCmdString(qv::base::fromUtf8(text)) ? 0 : 1;
  }
  return missed == 0 ? 0 : 1;
}
