#include "control/api/endpoint.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "control/cls_window_id.h"
#include "control/mod_quorvane.h"
#include "platform/base/thread_slot.h"
#include "platform/base/utf.h"
#include "platform/host/intrinsics.h"
#include "platform/host/user_control.h"
#include "platform/winsys/window_system.h"

namespace qv::api {
namespace {

using quorvane::SendStatus;

// What this thread's endpoints learn of a lost connection, in a type of its own for its
// thread slot.
struct LostVerdict {
  std::shared_ptr<std::string> words;
};
base::ThreadSlot<LostVerdict> tLost;

std::shared_ptr<std::string> threadVerdict() {
  auto& lost = tLost.get().words;
  if (!lost) {
    lost = std::make_shared<std::string>();
  }
  return lost;
}

std::string lostConnection() {
  const winsys::DesktopWords& words = desktopWords();
  return "quorvane: lost the connection to " + words.place + " (" + words.lostHelp +
         "); nothing more can be sent or received here: start the program again on a running "
         "desktop";
}

SendStatus fromControl(control::SendStatus status) {
  switch (status) {
    case control::SendStatus::Delivered:
      return SendStatus::Delivered;
    case control::SendStatus::Accepted:
      return SendStatus::Accepted;
    case control::SendStatus::NoTarget:
      return SendStatus::NoSuchPeer;
    case control::SendStatus::TimedOut:
      return SendStatus::TimedOut;
    case control::SendStatus::Disconnected:
      return SendStatus::Disconnected;
    case control::SendStatus::Refused:
      break;
  }
  return SendStatus::Refused;
}

// Callers check isWindow first: a window above INT32_MAX would turn into a negative handle here.
std::shared_ptr<control::clsWindowID> record(std::uint32_t window) {
  auto entry = std::make_shared<control::clsWindowID>();
  control::SetHwnd(*entry, static_cast<int32_t>(window));
  return entry;
}

// Only a value that fits the window system's handles, and is one, names a window.
bool isWindow(std::uint32_t window) {
  return window <= static_cast<std::uint32_t>(INT32_MAX) &&
         winsys::isHandle(static_cast<winsys::Hwnd>(window));
}

}  // namespace

std::optional<std::string> desktopProblem() {
  const winsys::BackendEntry* backend = nullptr;
  try {
    backend = winsys::sessionBackend();
  } catch (const winsys::UnknownDesktop& unknown) {
    return std::string("quorvane: ") + unknown.what();
  }
  if (backend == nullptr) {
    return "quorvane: this build has no window system that programs share; "
           "QUORVANE_DESKTOP=memory runs on an in-process desktop of the program's own";
  }
  if (!backend->available()) {
    const winsys::DesktopWords words = backend->words();
    return "quorvane: " + words.absent + ": " + words.absentWhy + " (" + words.absentHelp + ")";
  }
  return std::nullopt;
}

const winsys::DesktopWords& desktopWords() {
  static const winsys::DesktopWords words = [] {
    try {
      if (const winsys::BackendEntry* backend = winsys::sessionBackend()) {
        return backend->words();
      }
    } catch (const winsys::UnknownDesktop&) {
      // Then no endpoint was made, and no message names the desktop.
    }
    winsys::DesktopWords unnamed;
    unnamed.place = "the desktop";
    return unnamed;
  }();
  return words;
}

std::string cannotOpen() {
  const winsys::DesktopWords& words = desktopWords();
  return "quorvane: cannot open " + words.place + " (" + words.openHelp + ")";
}

bool Endpoint::open() {
  if (auto problem = desktopProblem()) {
    error_ = *problem;
    return false;
  }
  try {
    winsys::activeWindowSystem();
  } catch (const std::exception&) {
    error_ = cannotOpen();
    return false;
  }
  return true;
}

Endpoint::Endpoint(SenderOnly) : owner_(std::this_thread::get_id()), lost_(threadVerdict()) {
  if (open() && hungUp()) {
    markLost(lostConnection());
  }
}

Endpoint::Endpoint(const std::string& name)
    : owner_(std::this_thread::get_id()), name_(base::fromUtf8(name)), lost_(threadVerdict()) {
  if (!open()) {
    return;
  }
  winsys::WindowSystem* desktop = &winsys::activeWindowSystem();
  try {
    form_ = desktop->createWindow({std::string(host::kClassPrefix) + "FormDC", name});
    control_ = std::make_unique<control::Quorvane>();
    // The API hands acknowledgements to a callback of their own, not to the message
    // callback, so the reply to a request made inside a callback is handed over as before,
    // once that callback has returned.
    control_->answerInsideHandler(control::AnswerInsideHandler::Delivered);
    control_->hostInitialize();
    control_->hostSite(this, form_);
    control_->hostInitNew();
    control_->hostShow();
  } catch (const winsys::ConnectionLost&) {
    markLost(lostConnection());
  } catch (const std::exception& e) {
    error_ = std::string("quorvane: could not publish \"") + name + "\": " + e.what();
  }
  if (error_.empty() && (form_ <= 0 || hungUp())) {
    markLost(lostConnection());
  }
}

Endpoint::~Endpoint() {
  try {
    // The control goes before the window that holds it. Nothing may escape a destructor, so
    // exceptions end here.
    if (control_) {
      control_->hostTerminate();
    }
    control_.reset();
    if (form_ > 0) {
      winsys::activeWindowSystem().destroyWindow(form_);
    }
  } catch (const std::exception&) {
    // The display is gone; so are the windows.
  }
}

bool Endpoint::ok() const {
  return error_.empty() && lost_->empty();
}

const std::string& Endpoint::error() const {
  return error_.empty() ? *lost_ : error_;
}

template <class Send>
SendStatus Endpoint::sendWith(Send&& send) {
  if (!ownedByCaller()) {
    return SendStatus::Refused;
  }
  if (!ok()) {
    return SendStatus::Disconnected;
  }
  // A sender-only endpoint has no control to send by name or ask from.
  if (!control_) {
    return SendStatus::Refused;
  }
  try {
    send();
    const SendStatus status = fromControl(control_->LastSendStatus());
    if (status == SendStatus::Disconnected ||
        (status != SendStatus::Delivered && status != SendStatus::Accepted && hungUp())) {
      markLost(lostConnection());
      return SendStatus::Disconnected;
    }
    return status;
  } catch (const winsys::ConnectionLost&) {
    markLost(lostConnection());
    return SendStatus::Disconnected;
  } catch (const std::exception&) {
    if (hungUp()) {
      markLost(lostConnection());
      return SendStatus::Disconnected;
    }
    return SendStatus::Refused;
  }
}

SendStatus Endpoint::sendByName(std::string_view to, std::string_view text) {
  return sendWith([&] {
    control_->TargetWindowName(base::fromUtf8(to));
    sendText(text, nullptr);
  });
}

SendStatus Endpoint::sendToWindow(std::uint32_t window, std::string_view text) {
  if (!isWindow(window) && ok() && ownedByCaller()) {
    return SendStatus::NoSuchPeer;
  }
  if (!control_) {
    return sendBare(window, text);
  }
  return sendWith([&] { sendText(text, record(window)); });
}

SendStatus Endpoint::sendBare(std::uint32_t window, std::string_view text) {
  if (!ownedByCaller()) {
    return SendStatus::Refused;
  }
  if (!ok()) {
    return SendStatus::Disconnected;
  }
  SendStatus status = SendStatus::Refused;
  try {
    winsys::WindowSystem& desktop = winsys::activeWindowSystem();
    // The public API has checked the text (textProblem): it holds no NUL.
    if (!text.empty() && text.size() <= winsys::kMaxTextBytes) {
      switch (desktop.sendCheckedText(static_cast<winsys::Hwnd>(window), text)) {
        case winsys::SetTextStatus::Processed:
          status = SendStatus::Delivered;
          break;
        case winsys::SetTextStatus::Accepted:
          status = SendStatus::Accepted;
          break;
        case winsys::SetTextStatus::NoWindow:
          status = SendStatus::NoSuchPeer;
          break;
        case winsys::SetTextStatus::Timeout:
          status = SendStatus::TimedOut;
          break;
        case winsys::SetTextStatus::Disconnected:
          status = SendStatus::Disconnected;
          break;
        case winsys::SetTextStatus::Busy:
        case winsys::SetTextStatus::Malformed:
        case winsys::SetTextStatus::TooLong:
          break;
      }
    }
    // As the control's send does: what reached the thread's other endpoints meanwhile is
    // handed over before the caller goes on.
    host::DoEvents();
  } catch (const winsys::ConnectionLost&) {
    status = SendStatus::Disconnected;
  } catch (const std::exception&) {
    status = SendStatus::Refused;
  }
  if (status == SendStatus::Disconnected ||
      (status != SendStatus::Delivered && status != SendStatus::Accepted && hungUp())) {
    markLost(lostConnection());
    return SendStatus::Disconnected;
  }
  return status;
}

// The public API has checked the text (textProblem): it goes as the caller gave it.
void Endpoint::sendText(std::string_view text, const std::shared_ptr<control::_clsWindowID>& to) {
  control_->SendCmdUtf8(text, to);
}

SendStatus Endpoint::ackByName(std::string_view to) {
  return sendWith([&] {
    control_->TargetWindowName(base::fromUtf8(to));
    control_->RequestAck();
  });
}

SendStatus Endpoint::ackToWindow(std::uint32_t window) {
  if (!isWindow(window) && ok() && ownedByCaller()) {
    return SendStatus::NoSuchPeer;
  }
  return sendWith([&] { control_->RequestAck(record(window)); });
}

std::vector<quorvane::Peer> Endpoint::peers() {
  std::vector<quorvane::Peer> found;
  peersComplete_ = false;
  if (!ownedByCaller() || !ok() || !control_) {
    return found;
  }
  try {
    winsys::WindowSystem& desktop = winsys::activeWindowSystem();
    const auto listed = control_->QVControls();
    peersComplete_ = !control::modQuorvane::LastWalkCutShort();
    std::vector<winsys::Hwnd> hosts;
    for (const auto& peer : *listed) {
      hosts.push_back(peer->ParentHwnd());
      found.push_back(
          {base::toUtf8(peer->WindowName()), static_cast<std::uint32_t>(peer->Hwnd()), {}, 0});
    }
    // Asked of the desktop together, so that a long listing costs one exchange, not one each.
    const auto owners = desktop.windowOwners(hosts);
    for (std::size_t i = 0; i < found.size() && i < owners.size(); ++i) {
      if (owners[i]) {
        found[i].program = owners[i]->program;
        found[i].pid = owners[i]->pid;
      }
    }
  } catch (const std::exception&) {
    if (hungUp()) {
      markLost(lostConnection());
    }
  }
  return found;
}

quorvane::Peer Endpoint::peerAt(std::string name, std::uint32_t window) {
  quorvane::Peer peer{std::move(name), window, {}, 0};
  if (!isWindow(window) || !ok()) {
    return peer;
  }
  try {
    if (const auto owner = winsys::activeWindowSystem().windowOwner(static_cast<int32_t>(window))) {
      peer.program = owner->program;
      peer.pid = owner->pid;
    }
  } catch (const std::exception&) {
    // Without its owner the peer is still named by its window.
  }
  return peer;
}

winsys::WaitHandle Endpoint::waitHandle() {
  if (!ok()) {
    return winsys::kNoWaitHandle;
  }
  try {
    return winsys::activeWindowSystem().workHandle();
  } catch (const std::exception&) {
    return winsys::kNoWaitHandle;
  }
}

std::chrono::milliseconds Endpoint::pollTimeout() {
  using std::chrono::milliseconds;
  constexpr milliseconds kNoLimit{-1};
  if (!ok() || !ownedByCaller()) {
    return kNoLimit;
  }
  try {
    const auto due = winsys::activeWindowSystem().nextRelease();
    if (!due) {
      return kNoLimit;
    }
    return std::max(milliseconds::zero(),
                    std::chrono::ceil<milliseconds>(*due - std::chrono::steady_clock::now()));
  } catch (const std::exception&) {
    return kNoLimit;
  }
}

int Endpoint::fd() {
#if defined(_WIN32)
  return -1;
#else
  return waitHandle();
#endif
}

void Endpoint::process(std::chrono::milliseconds wait) {
  if (!ownedByCaller()) {
    return;
  }
  if (!ok()) {
    // Nothing can arrive any more; waiting keeps a caller's loop that ignores ok() from
    // spinning.
    if (wait.count() > 0) {
      std::this_thread::sleep_for(wait);
    }
    return;
  }
  try {
    winsys::WindowSystem& desktop = winsys::activeWindowSystem();
    int delivered = 0;
    // Pumps until nothing is left. The sum only decides about waiting: if anything was handed
    // over, process(100ms) returns without waiting; otherwise it waits once and drains again.
    while (const int more = desktop.pump()) {
      delivered += more;
    }
    if (delivered == 0 && wait.count() > 0) {
      desktop.waitForWork(wait);
      while (desktop.pump() > 0) {
      }
    }
    // A hung-up connection says the desktop is gone even where nothing has read it yet.
    if (hungUp()) {
      markLost(lostConnection());
    }
  } catch (const winsys::ConnectionLost&) {
    markLost(lostConnection());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quorvane: while handing over texts: %s\n", e.what());
  }
}

std::u16string Endpoint::ambientDisplayName() {
  return name_;
}

void Endpoint::raiseEvent(int32_t dispid, std::u16string_view /*name*/,
                          std::span<const std::u16string> args) {
  // A copy, so that a callback may replace itself.
  TextEvent event;
  if (dispid == control::contract::event_id::kMessageReceived) {
    event = messageReceived_;
  } else if (dispid == control::contract::event_id::kACKRequested) {
    event = ackRequested_;
  }
  if (event && !args.empty()) {
    call(event, base::toUtf8(args.front()));
  }
}

// A message reaches its callback as its bytes came: a long text is not converted on its way.
// The API promises valid UTF-8, so bytes that are not are read as the control reads them.
void Endpoint::raiseTextEvent(int32_t dispid, std::u16string_view name,
                              const base::TwoWayText& arg) {
  if (dispid != control::contract::event_id::kMessageReceived) {
    ContainerSite::raiseTextEvent(dispid, name, arg);
    return;
  }
  const TextEvent event = messageReceived_;
  if (!event) {
    return;
  }
  // A text from the desktop was checked as it was read; only one that was not is checked here.
  if (arg.validUtf8()) {
    call(event, arg.utf8());
  } else {
    call(event, base::toUtf8(arg.utf16()));
  }
}

void Endpoint::call(const TextEvent& event, const std::string& text) {
  // A callback's exception must not unwind through the window system into the sender's
  // answer; the text was handed over, whatever the callback made of it.
  try {
    event(text);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quorvane: a callback of \"%s\" threw: %s\n", base::toUtf8(name_).c_str(),
                 e.what());
  } catch (...) {
    std::fprintf(stderr, "quorvane: a callback of \"%s\" threw\n", base::toUtf8(name_).c_str());
  }
}

void Endpoint::markLost(const std::string& why) {
  // The first reason is kept, and the shared string shows it to the thread's other endpoints too.
  if (lost_->empty()) {
    *lost_ = why;
  }
}

bool Endpoint::hungUp() {
  try {
    return winsys::activeWindowSystem().hungUp();
  } catch (const std::exception&) {
    return true;
  }
}

}  // namespace qv::api
