// A second program on the Win32 desktop for the tests of win32_process_test.cpp. It publishes
// a top-level window and a text box, says "ready <box>" on its output, and then, by its mode:
//   box        pumps; a text "echo:<window>:<rest>" has <rest> sent to <window> before it is
//              answered; every text is reported as "got <bytes> <first 40 bytes>"
//   keep       pumps, and keeps every text unanswered ("kept")
//   hang       reads one line of input without pumping, then behaves as box
//   claim N I  claims N as a copy of I first ("claimed 0" or "claimed 1") and names the box
// It ends when its input ends.
// The seam before <windows.h>, which defines GW_CHILD as a macro where the seam declares it.
#include "platform/winsys/window_system.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using qv::winsys::Hwnd;
using qv::winsys::IncomingText;
using qv::winsys::SetTextStatus;
using qv::winsys::WindowSystem;

std::atomic<bool> gInputEnded{false};

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::string readLine() {
  std::string line;
  char c = 0;
  DWORD got = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &got, nullptr) && got == 1 && c != '\n') {
    line += c;
  }
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const std::string mode = args.empty() ? "box" : args[0];
  const auto desktop = qv::winsys::backendNamed("win32").create();
  WindowSystem& system = *desktop;

  std::vector<IncomingText> kept;
  const Hwnd top = system.createWindow({"QvPeerTop", "peer ü", 0});
  const Hwnd box = system.createWindow({"QvPeerBox", "", top});
  system.setTextHook(box, [&](IncomingText incoming) {
    if (mode == "keep") {
      kept.push_back(std::move(incoming));
      say("kept");
      return;
    }
    say("got " + std::to_string(incoming.text.size()) + " " + incoming.text.substr(0, 40));
    if (incoming.text.rfind("echo:", 0) == 0) {
      const std::size_t colon = incoming.text.find(':', 5);
      const auto target = static_cast<Hwnd>(std::stol(incoming.text.substr(5, colon - 5)));
      const SetTextStatus back = system.sendSetText(target, incoming.text.substr(colon + 1));
      say(std::string("echoed ") + qv::winsys::to_string(back));
    }
    incoming.reply(SetTextStatus::Processed);
  });
  if (mode == "claim" && args.size() == 3) {
    say(std::string("claimed ") +
        (system.claimInstance(args[1], args[2], qv::winsys::ClaimMode::Join) ? "1" : "0"));
    system.setInstanceBox(args[1], args[2], box);
  }
  say("ready " + std::to_string(box));
  if (mode == "hang") {
    readLine();
  }
  std::thread input([] {
    readLine();
    gInputEnded = true;
  });
  input.detach();
  while (!gInputEnded) {
    system.pump();
    system.waitForWork(std::chrono::milliseconds(20));
  }
  return 0;
}
