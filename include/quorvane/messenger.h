/// \file
/// Messenger: one named mailbox on the desktop, and the sends to other mailboxes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <quorvane/export.h>
#include <quorvane/send_status.h>
#include <quorvane/wait_handle.h>

/// The public API of Quorvane.
namespace quorvane {

/// One control running on the display, as peers() lists it or an acknowledgement names it.
struct Peer {
  /// The peer's name, as a send by name looks for it.
  std::string name;
  /// The peer's mailbox window: what sendTo() and requestAckTo() take. 0 when unknown.
  std::uint32_t window = 0;
  /// The program that runs the peer (its executable's name); empty when the window does not
  /// say.
  std::string program;
  /// The process id of that program; 0 when the window does not say.
  std::int64_t pid = 0;
};

/// A named mailbox on the desktop the program runs on (on X11, the display that `DISPLAY` names),
/// and the sends to other mailboxes.
///
/// Constructing a Messenger publishes a control under its name; any program on the display
/// (a Messenger, a Quorvane control, the `quorvane` command) finds it by that name and hands
/// it texts. Sending is synchronous: send() returns once the peer's handler has run on the
/// text (SendStatus::Delivered), or says why not.
///
/// **Texts.** Texts and names are UTF-8 `std::string`s. A text crosses the display as UTF-8
/// and a NUL ends it in transit, so a text that is not valid UTF-8, or holds a NUL, could not
/// arrive as it was sent: it is refused with SendStatus::Refused, never altered. Received
/// texts are always valid UTF-8 without NULs. An empty text, or one longer than 16 MiB, is
/// refused too.
///
/// **Threads.** A Messenger belongs to the thread that constructs it: call every member on
/// that thread, and destroy it there. A call from another thread does nothing and answers
/// SendStatus::Refused. Messengers on different threads are independent; a thread may own
/// several.
///
/// **Callbacks and re-entrancy.** Callbacks run on the owning thread, inside processEvents()
/// and also inside send(), sendTo(), requestAck() and requestAckTo() while these wait for the
/// peer's answer. That is what keeps two programs that send to each other at the same moment
/// from waiting on each other forever: each handles the other's text while it waits. A
/// callback may send (the reply to an acknowledgement request is sent that way) and may call
/// processEvents(); a text for this Messenger that arrives while one of its callbacks runs
/// waits in a short queue and is handed over as soon as the callback returns. A callback must
/// not destroy the Messenger that called it. An exception a callback throws is caught where
/// the callback was called and reported on stderr; it never unwinds into the sender.
///
/// **No exceptions.** No member throws. A Messenger that could not be set up (no display, a
/// name no peer could find) says so through ok() and error(); so does one whose connection to
/// the display was lost later.
class QUORVANE_EXPORT Messenger {
 public:
  /// Publishes a control named `name` on the desktop the program runs on (on X11, the display that
  /// `DISPLAY` names).
  ///
  /// `name` must be 1 to 64 characters (code points) of valid UTF-8 without NUL, since a walk
  /// reads no longer name; otherwise, or without a display to connect to, ok() is false and
  /// error() says why. Two controls may carry the same name: a send by name reaches the first
  /// the walk finds.
  explicit Messenger(std::string name);
  /// Takes the control off the display.
  ~Messenger();
  /// Not copyable: a Messenger is one control on the display.
  Messenger(const Messenger&) = delete;
  /// Not copyable: a Messenger is one control on the display.
  Messenger& operator=(const Messenger&) = delete;

  /// True while the control is published and the display reachable.
  bool ok() const;
  /// Why ok() is false, in words a person can act on ("quorvane: cannot open the X display
  /// :57 ..."); empty while ok() is true.
  const std::string& error() const;
  /// The name the control was published under.
  const std::string& name() const;

  /// Sends `text` to the first control named `to` that the walk of the display finds (never
  /// this Messenger itself), and waits for its answer.
  ///
  /// A `to` of no character or of more than 64 answers SendStatus::NoSuchPeer, since no peer
  /// can be found by such a name; a `to` that is not valid UTF-8 or holds a NUL answers
  /// SendStatus::Refused.
  SendStatus send(std::string_view to, std::string_view text);
  /// Sends `text` to the mailbox window of a Peer (Peer::window), and waits for its answer.
  /// A window that is 0 or names no mailbox answers SendStatus::NoSuchPeer.
  SendStatus sendTo(std::uint32_t window, std::string_view text);
  /// Asks the first control named `to` for an acknowledgement. The answer arrives through
  /// onAckReceived(), usually before this returns; the status says what came of the request.
  SendStatus requestAck(std::string_view to);
  /// Asks the control whose mailbox is `window` for an acknowledgement, as requestAck() does.
  SendStatus requestAckTo(std::uint32_t window);

  /// Every other control running on the display, in the order a walk finds them. The walk has
  /// the send's bound of 5 seconds; on a display so crowded that it runs longer, the controls
  /// found by then (peersComplete() then answers false).
  std::vector<Peer> peers() const;
  /// Whether the last peers() of this Messenger looked at the whole display: false when its
  /// bound cut it short or the display could not be searched; true before the first.
  bool peersComplete() const;

  /// Called with each text that arrives, as it arrives. Replaces an earlier callback; an empty
  /// function removes it (texts then arrive unseen).
  ///
  /// After requestAck() or requestAckTo(), a text of the form `ACK_RECIEVED:NAME:DIGITS`
  /// (DIGITS eight hexadecimal digits) is taken for the acknowledgement it is on the wire and
  /// goes to onAckReceived() instead; before the first request, every text comes here.
  void onMessage(std::function<void(const std::string& text)> callback);
  /// Called when a peer asks this Messenger for an acknowledgement; `from` names the asker.
  /// The acknowledgement goes back by itself, right after the callback returns.
  void onAckRequested(std::function<void(const Peer& from)> callback);
  /// Called when an acknowledgement asked for by requestAck() or requestAckTo() comes back;
  /// `from` names the peer that answered.
  void onAckReceived(std::function<void(const Peer& from)> callback);

  /// A descriptor to watch for readability in the caller's own poll loop, or -1 when there is
  /// none (ok() is false). Call processEvents() when it turns readable, after each send, and
  /// once pollTimeout() has passed.
  int fd() const;
  /// What the caller's own event loop waits on, on any platform: on POSIX systems the
  /// descriptor fd() gives, on Windows a HANDLE that is signalled when work may be waiting;
  /// kNoWaitHandle when there is none. Readiness is a hint, as with fd().
  WaitHandle waitHandle() const;
  /// The longest a caller's own poll loop may wait on fd() before it calls processEvents():
  /// the time until a text this thread's callbacks hold has to be answered in their place, so
  /// that its sender does not give up, or -1 ms when nothing is due and the loop may wait
  /// without a limit. It changes as texts come and go, so ask for it before each wait; as a
  /// count it is what poll() takes (-1 waits for ever).
  std::chrono::milliseconds pollTimeout() const;
  /// Hands every text that has arrived to the callbacks, waiting at most `wait` for one when
  /// none is there yet. Texts for every Messenger of the calling thread are handed over, not
  /// only this one's. Once the display is lost, ok() turns false and this returns after
  /// `wait` without doing anything.
  void processEvents(std::chrono::milliseconds wait = std::chrono::milliseconds::zero());

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvane
