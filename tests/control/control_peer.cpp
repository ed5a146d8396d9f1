// A second process for the control's X11 tests: one control on a form of its own. It reads
// commands from stdin, "name <hex>" (answered "NAMED <text box>" once the name is published),
// "target <hex>" (TargetWindowName; answered "TARGET"), "ask <n>" (from now on the handler of
// each of the next n texts asks its target for an acknowledgement and prints "ASKED <status>
// <hex ReceiveString>"; answered "ASKING") and "ping" (answered "PONG"). It prints "TEXT <hex>"
// for every text the control receives and "REQUESTED <hex>" for every acknowledgement request,
// texts in hexadecimal UTF-8. It runs until its stdin ends, then unloads the form so its
// windows are gone when it exits.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "control/quorvane.h"
#include "platform/base/utf.h"
#include "platform/host/form.h"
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
  qv::winsys::selectWindowSystem("x11");
  qv::winsys::WindowSystem& desktop = qv::winsys::activeWindowSystem();
  qv::host::Form form(u"Peers");
  Quorvane& control = form.add<Quorvane>(u"Peer");
  int asks = 0;
  form.onEvent([&](const qv::host::ControlEvent& event) {
    const std::string arg = qv::testing::toHex(qv::base::toUtf8(event.args.front()));
    if (event.dispid == Quorvane::kACKRequestedId) {
      say("REQUESTED " + arg);
      return;
    }
    say("TEXT " + arg);
    if (asks > 0) {
      --asks;
      control.RequestAck();
      say("ASKED " + std::to_string(static_cast<int>(control.LastSendStatus())) + " " +
          qv::testing::toHex(qv::base::toUtf8(control.ReceiveString())));
    }
  });

  std::string input;
  for (;;) {
    desktop.pump();
    pollfd ready[2] = {{0, POLLIN, 0}, {desktop.workHandle(), POLLIN, 0}};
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
        control.LocalWindowName(qv::base::fromUtf8(qv::testing::fromHex(line.substr(5))));
        say("NAMED " + std::to_string(control.boxHwnd()));
      } else if (line.rfind("target ", 0) == 0) {
        control.TargetWindowName(qv::base::fromUtf8(qv::testing::fromHex(line.substr(7))));
        say("TARGET");
      } else if (line.rfind("ask ", 0) == 0) {
        asks = std::stoi(line.substr(4));
        say("ASKING");
      } else if (line == "ping") {
        say("PONG");
      }
    }
  }
  return 0;
}
