#include "control/api/endpoint.h"

#include <poll.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "control/cls_window_id.h"
#include "control/mod_quorvane.h"
#include "platform/base/utf.h"
#include "platform/host/intrinsics.h"
#include "platform/winsys/window_system.h"

namespace qv::api {
namespace {

using quorvane::SendStatus;

thread_local std::shared_ptr<std::string> tLost;

std::shared_ptr<std::string> threadVerdict() {
  if (!tLost) {
    tLost = std::make_shared<std::string>();
  }
  return tLost;
}

std::string cannotOpen() {
  return "quorvane: cannot open the X display " + displayName() +
         " (is its X server running, and may this user connect to it?)";
}

std::string lostConnection() {
  return "quorvane: lost the connection to the X display " + displayName() +
         " (its X server went away or closed the connection); nothing more can be sent or "
         "received here: start the program again on a running display";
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

std::shared_ptr<control::clsWindowID> record(std::uint32_t window) {
  auto entry = std::make_shared<control::clsWindowID>();
  control::SetHwnd(*entry, static_cast<int32_t>(window));
  return entry;
}

// Only a value above 0 that fits the window system's handles names a window.
bool isWindow(std::uint32_t window) {
  return window > 0 && window <= static_cast<std::uint32_t>(INT32_MAX);
}

}  // namespace

std::optional<std::string> displayProblem() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    return "quorvane: no X display: DISPLAY is not set (run the program inside a desktop "
           "session, or set DISPLAY to the display to use)";
  }
  return std::nullopt;
}

std::string displayName() {
  static const std::string name = [] {
    const char* display = std::getenv("DISPLAY");
    return std::string(display != nullptr ? display : "");
  }();
  return name;
}

Endpoint::Endpoint(const std::string& name)
    : owner_(std::this_thread::get_id()), name_(base::fromUtf8(name)), lost_(threadVerdict()) {
  if (auto problem = displayProblem()) {
    error_ = *problem;
    return;
  }
  winsys::WindowSystem* desktop = nullptr;
  try {
    desktop = &winsys::activeWindowSystem();
  } catch (const std::exception&) {
    error_ = cannotOpen();
    return;
  }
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
    control_->SendCmdString(base::fromUtf8(text));
  });
}

SendStatus Endpoint::sendToWindow(std::uint32_t window, std::string_view text) {
  if (!isWindow(window) && ok() && ownedByCaller()) {
    return SendStatus::NoSuchPeer;
  }
  return sendWith([&] { control_->SendCmdString(base::fromUtf8(text), record(window)); });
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
  if (!ownedByCaller() || !ok()) {
    return found;
  }
  try {
    winsys::WindowSystem& desktop = winsys::activeWindowSystem();
    const auto listed = control_->QVControls();
    peersComplete_ = !control::modQuorvane::LastWalkCutShort();
    for (const auto& peer : *listed) {
      quorvane::Peer entry{
          base::toUtf8(peer->WindowName()), static_cast<std::uint32_t>(peer->Hwnd()), {}, 0};
      if (const auto owner = desktop.windowOwner(peer->ParentHwnd())) {
        entry.program = owner->program;
        entry.pid = owner->pid;
      }
      found.push_back(std::move(entry));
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

int Endpoint::fd() {
  if (!ok()) {
    return -1;
  }
  try {
    return winsys::activeWindowSystem().workDescriptor();
  } catch (const std::exception&) {
    return -1;
  }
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
    while (const int more = desktop.pump()) {
      delivered += more;
    }
    if (delivered == 0 && wait.count() > 0) {
      desktop.waitForWork(wait);
      while (desktop.pump() > 0) {
      }
    }
    // A hung-up descriptor says the display is gone even where nothing has read it yet.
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
  if (!event || args.empty()) {
    return;
  }
  // A callback's exception must not unwind through the window system into the sender's
  // answer; the text was handed over, whatever the callback made of it.
  try {
    event(base::toUtf8(args.front()));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quorvane: a callback of \"%s\" threw: %s\n", base::toUtf8(name_).c_str(),
                 e.what());
  } catch (...) {
    std::fprintf(stderr, "quorvane: a callback of \"%s\" threw\n", base::toUtf8(name_).c_str());
  }
}

void Endpoint::markLost(const std::string& why) {
  if (lost_->empty()) {
    *lost_ = why;
  }
}

bool Endpoint::hungUp() {
  int descriptor = -1;
  try {
    descriptor = winsys::activeWindowSystem().workDescriptor();
  } catch (const std::exception&) {
    return true;
  }
  if (descriptor < 0) {
    return false;
  }
  pollfd state{descriptor, POLLIN, 0};
  return ::poll(&state, 1, 0) > 0 && (state.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace qv::api
