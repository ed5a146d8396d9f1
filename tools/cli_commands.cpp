// The messaging subcommands. Each hosts one control on a hidden form of its own.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>

#include "control/quorvane.h"
#include "platform/host/form.h"
#include "platform/base/utf.h"
#include "platform/winsys/window_system.h"
#include "tools/cli.h"

namespace qv::cli {
namespace {

using control::Quorvane;
using base::fromUtf8;
using base::toUtf8;

volatile std::sig_atomic_t gStop = 0;

void onStopSignal(int) {
  gStop = 1;
}

// SA_RESTART stays off so a signal also ends the wait in the poll loop at once.
void catchStopSignals() {
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

std::shared_ptr<control::clsWindowID> directRecord(const Arguments& args) {
  const auto hwnd = args.number("hwnd", 1, INT32_MAX);
  if (!hwnd) {
    return nullptr;
  }
  auto record = std::make_shared<control::clsWindowID>();
  control::SetHwnd(*record, static_cast<int32_t>(*hwnd));
  return record;
}

void requireOneTarget(const Arguments& args) {
  if (args.option("to") && args.option("hwnd")) {
    throw UsageError{"give --to or --hwnd, not both"};
  }
}

void printLine(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

int runList(const Arguments& args) {
  if (!args.words.empty()) {
    throw UsageError{"list takes no arguments"};
  }
  host::Form form(u"quorvane");
  Quorvane& q = form.add<Quorvane>(ownControlName());
  auto& desktop = winsys::activeWindowSystem();
  const auto peers = q.QVControls();
  for (const auto& peer : *peers) {
    std::string line = base::toUtf8(peer->WindowName()) + "\thwnd:" + std::to_string(peer->Hwnd());
    if (const auto owner = desktop.windowOwner(peer->ParentHwnd())) {
      line += "\tprogram:" + owner->program + "\tpid:" + std::to_string(owner->pid);
    }
    printLine(line);
  }
  return kOk;
}

namespace {

// The text to send: the one word given, or the whole content of --file (- for stdin).
std::string sendText(const Arguments& args) {
  const auto file = args.option("file");
  if (args.words.size() != (file ? 0u : 1u)) {
    throw UsageError{"send takes exactly one TEXT, or --file PATH"};
  }
  if (!file) {
    return args.words.front();
  }
  std::ifstream in;
  std::istream* from = &std::cin;
  if (*file != "-") {
    in.open(*file, std::ios::binary);
    if (!in) {
      throw std::runtime_error("cannot read " + *file + ": " + std::strerror(errno));
    }
    from = &in;
  }
  return std::string(std::istreambuf_iterator<char>(*from), {});
}

}  // namespace

int runSend(const Arguments& args) {
  requireOneTarget(args);
  const std::string bytes = sendText(args);
  const auto direct = directRecord(args);
  const std::u16string text = base::fromUtf8(bytes);

  host::Form form(u"quorvane");
  Quorvane& q = form.add<Quorvane>(ownControlName());
  const std::string target = args.option("to").value_or("");
  q.TargetWindowName(base::fromUtf8(target));
  if (q.SendCmdString(text, direct)) {
    return kOk;
  }
  if (text.empty()) {
    std::cerr << "quorvane: not sent: the text is empty\n";
  } else if (bytes.substr(0, bytes.find('\0')).size() > winsys::kMaxTextBytes) {
    std::cerr << "quorvane: not sent: the text is longer than " << winsys::kMaxTextBytes
              << " bytes\n";
  } else {
    std::cerr << "quorvane: not sent: no control named \"" << target << "\" is running\n";
  }
  return kNo;
}

int runAck(const Arguments& args) {
  requireOneTarget(args);
  if (!args.words.empty()) {
    throw UsageError{"ack takes no TEXT"};
  }
  const auto direct = directRecord(args);
  host::Form form(u"quorvane");
  Quorvane& q = form.add<Quorvane>(ownControlName());
  if (const auto name = args.option("as")) {
    q.LocalWindowName(base::fromUtf8(*name));
  }
  q.TargetWindowName(base::fromUtf8(args.option("to").value_or("")));
  std::optional<std::string> reply;
  form.onEvent([&](const host::ControlEvent& event) {
    if (event.dispid == control::contract::event_id::kMessageReceived && !reply) {
      reply = base::toUtf8(event.args.front());
    }
  });
  // The peer answers while the request's send waits, so the reply is in before this returns.
  q.RequestAck(direct);
  if (!reply) {
    std::cerr << "quorvane: no acknowledgement arrived\n";
    return kNo;
  }
  printLine(escapeLine(*reply));
  return kOk;
}

int runListen(const Arguments& args) {
  if (!args.words.empty()) {
    throw UsageError{"listen takes no arguments besides its options"};
  }
  const auto name = args.option("as");
  if (!name) {
    throw UsageError{"listen needs --as NAME"};
  }
  const auto count = args.number("count", 1, INT32_MAX);
  catchStopSignals();

  host::Form form(u"quorvane");
  Quorvane& q = form.add<Quorvane>(ownControlName());
  q.LocalWindowName(base::fromUtf8(*name));
  q.TargetWindowName(base::fromUtf8(args.option("target").value_or("")));
  long long seen = 0;
  form.onEvent([&](const host::ControlEvent& event) {
    printLine(base::toUtf8(event.name) + ": " + escapeLine(base::toUtf8(event.args.front())));
    ++seen;
  });

  auto& desktop = winsys::activeWindowSystem();
  while (!gStop && (!count || seen < *count)) {
    desktop.pump();
    if (count && seen >= *count) {
      break;
    }
    desktop.waitForWork(std::chrono::milliseconds(200));
  }
  return kOk;
}

}  // namespace qv::cli
