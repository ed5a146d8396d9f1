// One control hosted for the public API: a hidden form of its own that sites a Quorvane
// control, routes its events, and turns everything the control and the window system may
// throw or answer into the API's statuses and words. Messenger and SingleInstance are made of
// it.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <quorvane/messenger.h>

#include "control/quorvane.h"
#include "platform/host/user_control.h"
#include "platform/winsys/window_system.h"

namespace qv::api {

// Why the public API cannot reach a desktop that other programs share right now, in the
// backend's words, or nothing.
std::optional<std::string> desktopProblem();

// How messages name the desktop and what to do about it: the backend's words as they were
// when the first endpoint was made.
const winsys::DesktopWords& desktopWords();

// "quorvane: cannot open" the desktop, and what a person checks.
std::string cannotOpen();

class Endpoint final : private host::ContainerSite {
 public:
  using TextEvent = std::function<void(const std::string& text)>;

  // Publishes a control named `name` (already checked by nameProblem). Never throws: a
  // failure is kept in error().
  explicit Endpoint(const std::string& name);
  // An endpoint that only sends to windows it is given (sendToWindow): it publishes nothing,
  // and its texts leave from the bare reply window of the thread's send. Never throws.
  struct SenderOnly {};
  explicit Endpoint(SenderOnly);
  ~Endpoint() override;
  Endpoint(const Endpoint&) = delete;
  Endpoint& operator=(const Endpoint&) = delete;

  bool ok() const;
  const std::string& error() const;
  // The control's text box, where texts to it arrive; 0 when none was made.
  std::uint32_t box() const {
    return control_ ? static_cast<std::uint32_t>(std::max(control_->boxHwnd(), 0)) : 0;
  }
  // Whether the calling thread is the one that made the endpoint.
  bool ownedByCaller() const { return std::this_thread::get_id() == owner_; }

  // `text` is checked by textProblem, and `to` here: every failure is a status.
  [[nodiscard]] quorvane::SendStatus sendByName(std::string_view to, std::string_view text);
  [[nodiscard]] quorvane::SendStatus sendToWindow(std::uint32_t window, std::string_view text);
  [[nodiscard]] quorvane::SendStatus ackByName(std::string_view to);
  [[nodiscard]] quorvane::SendStatus ackToWindow(std::uint32_t window);

  std::vector<quorvane::Peer> peers();
  // Whether the last peers() searched the whole display.
  bool peersComplete() const { return peersComplete_; }
  // The peer whose mailbox is `window`, with its program and process where the window says.
  quorvane::Peer peerAt(std::string name, std::uint32_t window);

  winsys::WaitHandle waitHandle();
  // waitHandle() where it is a POSIX descriptor; -1 elsewhere.
  int fd();
  // How long a caller's own loop may wait before it calls process(): until the next text this
  // thread holds is due, or no limit (-1 ms) while it holds none.
  std::chrono::milliseconds pollTimeout();
  void process(std::chrono::milliseconds wait);

  // The control's two events, their argument in UTF-8.
  void onMessageReceived(TextEvent event) { messageReceived_ = std::move(event); }
  void onAckRequested(TextEvent event) { ackRequested_ = std::move(event); }

 private:
  // What the control asks of its container.
  std::u16string ambientDisplayName() override;
  bool ambientUserMode() override { return true; }
  void setExtenderProperty(std::u16string_view, bool) override {}
  void propertyChanged(std::u16string_view) override {}
  void raiseEvent(int32_t dispid, std::u16string_view name,
                  std::span<const std::u16string> args) override;
  void raiseTextEvent(int32_t dispid, std::u16string_view name,
                      const base::TwoWayText& arg) override;
  // Hands a callback its text, catching what it throws.
  void call(const TextEvent& event, const std::string& text);

  // Opens the desktop for either kind of endpoint; false (with error() set) when it cannot.
  bool open();
  // A sender-only endpoint's send: the window system's own, ended as the control's would be.
  [[nodiscard]] quorvane::SendStatus sendBare(std::uint32_t window, std::string_view text);
  // Runs a send of the control and reads what came of it.
  template <class Send>
  [[nodiscard]] quorvane::SendStatus sendWith(Send&& send);
  // The control's send of a text in UTF-8, to `to` or, when it is empty, by the target name.
  void sendText(std::string_view text, const std::shared_ptr<control::_clsWindowID>& to);
  void markLost(const std::string& why);
  bool hungUp();

  std::thread::id owner_;
  std::u16string name_;
  std::string error_;
  // The thread's verdict on its display connection, shared by every endpoint of the thread:
  // when the connection breaks it breaks for all of them.
  std::shared_ptr<std::string> lost_;
  winsys::Hwnd form_ = 0;
  std::unique_ptr<control::Quorvane> control_;
  bool peersComplete_ = true;
  TextEvent messageReceived_;
  TextEvent ackRequested_;
};

}  // namespace qv::api
