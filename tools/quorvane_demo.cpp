// A short scenario on the in-process desktop: two forms, one control each, exchange a
// message and an acknowledgement while every event is printed as it happens.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "control/quorvane.h"
#include "platform/base/utf.h"
#include "platform/base/version.h"
#include "platform/host/form.h"
#include "platform/winsys/window_system.h"

namespace {

using qv::base::toUtf8;
using qv::control::Quorvane;
using qv::host::ControlEvent;
using qv::host::Form;

// Flushed line by line, so that output sent to a pipe or a file still appears as each event
// happens rather than when a buffer fills.
void print(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void listen(Form& form, const std::string& formName) {
  // formName is copied into the handler, which runs after the temporary string passed to listen is
  // gone. front() is reached only when the event has an argument; one without prints nothing after
  // its colon.
  form.onEvent([formName](const ControlEvent& event) {
    print("  " + formName + "." + toUtf8(event.control) + " " + toUtf8(event.name) + ": " +
          (event.args.empty() ? std::string() : toUtf8(event.args.front())));
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0)) {
    std::printf("quorvane-demo %s\n", qv::base::kVersion);
    return 0;
  }
  if (argc > 1) {
    std::printf(
        "usage: quorvane-demo\n"
        "Runs two forms on an in-process desktop that exchange a message and an\n"
        "acknowledgement, and prints every event as it happens. --version says which\n"
        "quorvane-demo this is.\n");
    // A request for help leaves with 0, any other word with 2, after the same text. Only argv[1]
    // is looked at, so "--help x" gives 0, while "--version x" lands here and gives 2.
    return std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 ? 0 : 2;
  }
  try {
    // Chosen before either form exists, so that both are built on the same in-process desktop.
    qv::winsys::selectWindowSystem("memory");
    Form first(u"Form1");
    Form second(u"Form2");
    listen(first, "Form1");
    listen(second, "Form2");

    auto& sender = first.add<Quorvane>(u"Quorvane1");
    auto& receiver = second.add<Quorvane>(u"Quorvane2");
    sender.TargetWindowName(u"Quorvane2");
    receiver.TargetWindowName(u"Quorvane1");
    print("Two forms on the in-process desktop: Form1.Quorvane1 and Form2.Quorvane2");

    print("Quorvane1 sends \"Hello from Form1\" to Quorvane2:");
    const bool sent = sender.SendCmdString(u"Hello from Form1");
    print(std::string("  SendCmdString returned ") + (sent ? "True" : "False"));

    print("Quorvane1 requests an acknowledgement from Quorvane2:");
    sender.RequestAck();
    print("  RequestAck returned; Quorvane1.ReceiveString = " + toUtf8(sender.ReceiveString()));

    const auto peers = sender.QVControls();
    print("Quorvane1 sees " + std::to_string(peers->count()) + " other instance(s):");
    for (const auto& peer : *peers) {
      print("  " + toUtf8(peer->WindowName()) + " (text box " + std::to_string(peer->Hwnd()) +
            ", control " + std::to_string(peer->ParentHwnd()) + ")");
    }
    // Status 0 needs a send that returned true and exactly one peer counted. What ReceiveString
    // holds after the acknowledgement shows only in the printed line and leaves the status alone.
    return sent && peers->count() == 1 ? 0 : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "quorvane-demo: %s\n", error.what());
    return 1;
  }
}
