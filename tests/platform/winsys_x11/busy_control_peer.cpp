// A second program that hosts a real control, for the tests whose faults lie between a
// control and the programs that send to it. It prints "READY" with its windows, then one line
// per event: "RECEIVED <text>" for each message. Some messages are orders:
//   hold [<any>]     keep the handler running, pumping, until stdin says "next"; each text
//                    that reaches the box meanwhile prints "ARRIVED"
//   send <hwnd> <t>  send <t> to window <hwnd> from inside the handler; prints "SENT <status>"
//                    with the control's LastSendStatus
//   gate <hwnd> <t>  the same, once stdin says "go" (the handler blocks without pumping)
// It runs until its stdin ends.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "control/quorvane.h"
#include "platform/base/utf.h"
#include "platform/host/form.h"
#include "platform/winsys/window_system.h"

namespace {

using qv::control::Quorvane;

// Lines of stdin, read without blocking unless asked to.
class Input {
 public:
  // The next whole line; waits for one when `block`. Empty when there is none (yet) or
  // stdin has ended.
  std::optional<std::string> line(bool block) {
    for (;;) {
      if (auto newline = buffer_.find('\n'); newline != std::string::npos) {
        std::string taken = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        return taken;
      }
      if (ended_) {
        return std::nullopt;
      }
      pollfd input{0, POLLIN, 0};
      if (poll(&input, 1, block ? -1 : 0) <= 0) {
        return std::nullopt;
      }
      char chunk[256];
      ssize_t got = read(0, chunk, sizeof chunk);
      if (got <= 0) {
        ended_ = true;
        return std::nullopt;
      }
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }
  bool ended() const { return ended_; }

 private:
  std::string buffer_;
  bool ended_ = false;
};

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Waits until the window system or stdin has something, or a short while has passed.
void idle(qv::winsys::WindowSystem& desktop) {
  pollfd ready[2] = {{0, POLLIN, 0}, {desktop.workHandle(), POLLIN, 0}};
  poll(ready, 2, 50);
}

void sendFrom(Quorvane& q, const std::string& order) {
  const std::size_t space = order.find(' ');
  auto target = std::make_shared<qv::control::clsWindowID>();
  qv::control::SetHwnd(*target, static_cast<int32_t>(std::strtol(order.c_str(), nullptr, 10)));
  q.SendCmdString(qv::base::fromUtf8(space == std::string::npos ? "" : order.substr(space + 1)),
                  target);
  say("SENT " + std::to_string(static_cast<int>(q.LastSendStatus())));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: control_peer NAME\n");
    return 2;
  }
  qv::winsys::WindowSystem& desktop = qv::winsys::activeWindowSystem();
  Input input;
  qv::host::Form form(u"ControlPeer");
  Quorvane& q = form.add<Quorvane>(qv::base::fromUtf8(argv[1]));
  form.onEvent([&](const qv::host::ControlEvent& event) {
    if (event.dispid != Quorvane::kMessageReceivedId) {
      return;
    }
    const std::string text = qv::base::toUtf8(event.args.front());
    say("RECEIVED " + text);
    if (text == "hold" || text.rfind("hold ", 0) == 0) {
      while (input.line(false).value_or("") != "next" && !input.ended()) {
        for (int arrived = desktop.pump(); arrived > 0; --arrived) {
          say("ARRIVED");
        }
        idle(desktop);
      }
    } else if (text.rfind("send ", 0) == 0) {
      sendFrom(q, text.substr(5));
    } else if (text.rfind("gate ", 0) == 0) {
      while (input.line(true).value_or("go") != "go") {
      }
      sendFrom(q, text.substr(5));
    }
  });
  const qv::winsys::Hwnd host = q.Hwnd();
  const qv::winsys::Hwnd outer = desktop.getWindow(host, qv::winsys::GW_CHILD);
  const qv::winsys::Hwnd inner = desktop.getWindow(outer, qv::winsys::GW_CHILD);
  say("READY " + std::to_string(q.boxHwnd()) + " " + std::to_string(inner) + " " +
      std::to_string(outer) + " " + std::to_string(host) + " " + std::to_string(form.hWnd()) + " " +
      std::to_string(qv::host::threadMainWindow()));
  while (!input.ended()) {
    desktop.pump();
    input.line(false);
    idle(desktop);
  }
  return 0;
}
