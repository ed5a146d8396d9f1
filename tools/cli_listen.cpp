// The listen command: a control under a name of the caller's choosing that prints what
// reaches it, until a count, a signal or the loss of the display ends it.
#include <csignal>
#include <cstdint>

#include "control/mod_quorvane.h"
#include "control/quorvane.h"
#include "platform/base/utf.h"
#include "platform/host/form.h"
#include "platform/winsys/window_system.h"
#include "tools/cli.h"

namespace qv::cli {
namespace {

using control::Quorvane;

volatile std::sig_atomic_t gStop = 0;

void onStopSignal(int) {
  gStop = 1;
}

#if defined(_WIN32)
// Windows raises SIGINT for a console's Ctrl+C on a thread of its own; the loop sees the flag
// when its wait next ends, within a fifth of a second.
void catchStopSignals() {
  std::signal(SIGINT, onStopSignal);
  std::signal(SIGTERM, onStopSignal);
}
#else
// SA_RESTART stays off so a signal also ends the wait in the poll loop at once.
void catchStopSignals() {
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}
#endif

// A sender reaches the first control of a name in walk order, so with two of one name only
// a walk made after this one published itself tells which. Warns when another has the name.
void warnIfNameTaken(Quorvane& q) {
  auto everyone = std::make_shared<control::WindowIDCollection>();
  control::modQuorvane::CollectInstances(everyone);
  const std::u16string name = q.LocalWindowName();
  bool thisOneFirst = false;
  std::shared_ptr<control::_clsWindowID> other;
  for (long i = 1; i <= everyone->count() && !other; ++i) {
    const auto record = everyone->item(i);
    if (record->WindowName() != name) {
      continue;
    }
    if (record->ParentHwnd() == q.Hwnd()) {
      thisOneFirst = true;
    } else {
      other = record;
    }
  }
  if (!other) {
    return;
  }
  std::string about = "hwnd:" + std::to_string(other->Hwnd());
  if (const auto owner = winsys::activeWindowSystem().windowOwner(other->ParentHwnd())) {
    about += ", program " + escapeLine(owner->program) + ", pid " + std::to_string(owner->pid);
  }
  complain("warning: another control is already named " + escapeLine(base::toUtf8(name)) + " (" +
           about + "); senders reach " + (thisOneFirst ? "this one" : "that one"));
}

// MessageReceived: TEXT, or ACKRequested: REQUESTER.
std::string eventLine(const host::ControlEvent& event) {
  return base::toUtf8(event.name) + ": " + escapeLine(base::toUtf8(event.args.front()));
}

// {"event": "MessageReceived", "text": TEXT}, or {"event": "ACKRequested", "requester": ...}.
std::string eventObject(const host::ControlEvent& event) {
  const bool message = event.dispid == control::contract::event_id::kMessageReceived;
  return "{\"event\": " + jsonString(base::toUtf8(event.name)) + ", " +
         (message ? "\"text\": " : "\"requester\": ") +
         jsonString(base::toUtf8(event.args.front())) + "}";
}

}  // namespace

int runListen(const Arguments& args) {
  if (!args.words.empty()) {
    throw UsageError{"listen takes no arguments besides its options"};
  }
  const auto name = args.name("as");
  if (!name) {
    throw UsageError{"listen needs --as NAME"};
  }
  const auto count = args.number("count", 1, INT32_MAX);
  openDesktop();
  catchStopSignals();

  host::Form form(u"quorvane");
  Quorvane& q = form.add<Quorvane>(ownControlName());
  q.LocalWindowName(base::fromUtf8(*name));
  q.TargetWindowName(base::fromUtf8(args.name("target").value_or("")));
  long long seen = 0;
  const bool json = args.given("json");
  form.onEvent([&](const host::ControlEvent& event) {
    printLine(json ? eventObject(event) : eventLine(event));
    ++seen;
  });
  warnIfNameTaken(q);
  // A lost connection goes on to main, which says so and exits with kDisconnected.
  pumpUntil([&] { return gStop != 0 || (count && seen >= *count); });
  return kOk;
}

}  // namespace qv::cli
