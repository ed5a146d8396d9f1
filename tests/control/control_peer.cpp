// A second process for the control's X11 tests: one control on a form of its own. It reads
// commands from stdin, "name <hex>" (answered "NAMED <text box>" once the name is published),
// and prints "TEXT <hex>" for every text the control receives, both in hexadecimal UTF-8.
// It runs until its stdin ends, then unloads the form so its windows are gone when it exits.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "control/quorvane.h"
#include "platform/host/form.h"
#include "platform/host/utf.h"
#include "platform/winsys/window_system.h"
#include "tests/control/hex_text.h"

namespace {

using qv::control::Quorvane;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

int main() {
  qv::winsys::selectWindowSystem(qv::winsys::Backend::X11);
  qv::winsys::WindowSystem& desktop = qv::winsys::activeWindowSystem();
  qv::host::Form form(u"Peers");
  Quorvane& control = form.add<Quorvane>(u"Peer");
  form.onEvent([](const qv::host::ControlEvent& event) {
    if (event.dispid == Quorvane::kMessageReceivedId) {
      say("TEXT " + qv::testing::toHex(qv::host::toUtf8(event.args.front())));
    }
  });

  std::string input;
  for (;;) {
    desktop.pump();
    pollfd ready[2] = {{0, POLLIN, 0}, {desktop.workDescriptor(), POLLIN, 0}};
    if (poll(ready, 2, 200) <= 0 || (ready[0].revents & (POLLIN | POLLHUP)) == 0) {
      continue;
    }
    char chunk[4096];
    const ssize_t got = read(0, chunk, sizeof chunk);
    if (got <= 0) {
      break;
    }
    input.append(chunk, static_cast<std::size_t>(got));
    for (auto end = input.find('\n'); end != std::string::npos; end = input.find('\n')) {
      const std::string line = input.substr(0, end);
      input.erase(0, end + 1);
      if (line.rfind("name ", 0) == 0) {
        control.LocalWindowName(qv::host::fromUtf8(qv::testing::fromHex(line.substr(5))));
        say("NAMED " + std::to_string(control.boxHwnd()));
      }
    }
  }
  return 0;
}
