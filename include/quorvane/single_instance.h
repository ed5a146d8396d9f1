/// \file
/// SingleInstance: one primary copy of a program per display, and messages to it from the
/// copies started after it.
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

namespace quorvane {

/// Elects one primary copy of a program on the display and lets later copies hand it
/// messages (their command line, say) before they exit.
///
/// The copies that construct a SingleInstance with the same `id` on one desktop (one X display)
/// elect the first as the primary: each appends a claim marked with the whole id to a list on the
/// root window, and the first live claim wins. Appending is atomic on every X server, so two copies
/// started at the same moment never both win. A claim dies with its process, so the next copy
/// started after the primary exits or crashes is the primary. The id is scoped to the display:
/// copies on different displays, or with different ids, never meet.
///
/// The primary publishes a mailbox under primaryName() and names it on its claim; later copies
/// send to that mailbox, not to whatever else is published under the same name. A copy started
/// while the primary has claimed the id but not yet named its mailbox waits for a few seconds;
/// a claim that names none by then is no running copy, and ok() is false with an error() that
/// says so.
///
/// **Messages** are bytes that must be valid UTF-8 and hold no NUL, since texts cross the
/// display as UTF-8 and a NUL ends them; anything else is refused with SendStatus::Refused,
/// never altered. So is an empty message, and one that begins with `§ACK_REQUEST:` or
/// `§ACK_RECIEVED:` (letter case aside), which the wire reserves for acknowledgements, and one
/// that begins with `§ARGUMENTS:`, `§REPLY` or `§ACTIVATION:` (exactly so), which mark a
/// command line, the answers and the tokens. A message that is
/// sent arrives byte for byte.
///
/// **Command lines**: sendArguments() hands the primary a copy's arguments and working
/// directory in one message, which arrives at onArguments() as it was sent. Its form, which any
/// program can write (docs/using.md): `§ARGUMENTS:`, then the working directory and each
/// argument in turn, each as its length in bytes in decimal (no leading zero), a colon and its
/// bytes. Each part must be valid UTF-8 without NUL (it may be empty).
///
/// **Activation**: every send carries the later copy's activation token and startup id, when
/// its environment has them (`XDG_ACTIVATION_TOKEN`, `DESKTOP_STARTUP_ID`; one that Qt took
/// out of the environment as its application started is read as the process started with it,
/// and one longer than 1,024 bytes or with a control character is left out), so that the
/// primary can bring its window to the front as the launch asked: activationToken() and
/// startupId(). They travel in front of the message (`§ACTIVATION:` and the two as counted
/// parts, docs/using.md), and the primary's callbacks see the message alone. On Windows each
/// send also lets the primary take the foreground (`AllowSetForegroundWindow`), which the
/// system grants the program the user has just started.
///
/// The threading and callback rules are those of Messenger: one owning thread, callbacks
/// inside processEvents() and inside sendMessage() while it waits, no exceptions.
class QUORVANE_EXPORT SingleInstance {
 public:
  /// Joins the election for `id` on the desktop the program runs on (on X11, the display that
  /// `DISPLAY` names). Any non-empty id of at most 65,536 bytes works; a reverse domain name
  /// ("org.example.Editor") keeps it apart from other programs'. An empty or longer id, no display
  /// to connect to, or a claim that holds the id without being a running copy makes ok() false.
  explicit SingleInstance(std::string id);
  /// Takes this copy's mailbox off the display. A primary's claim lasts as long as its
  /// process, so keep the object for the program's whole run.
  ~SingleInstance();
  /// Not copyable: the claim belongs to one object.
  SingleInstance(const SingleInstance&) = delete;
  /// Not copyable: the claim belongs to one object.
  SingleInstance& operator=(const SingleInstance&) = delete;

  /// True when the election could be held and the display is reachable.
  bool ok() const;
  /// Why ok() is false, in words a person can act on; empty while ok() is true.
  const std::string& error() const;
  /// The id given at construction.
  const std::string& id() const;
  /// True in the copy that won the election. Decided at construction and never changed. True
  /// also when ok() is false, so that a program that cannot reach the display runs as the
  /// only copy rather than hand its work to nobody.
  bool isPrimaryInstance() const;

  /// Sends `message` to the primary and waits until the primary's handler has run on it
  /// (SendStatus::Delivered), or says why not. The primary itself has nobody to send to and
  /// answers SendStatus::NoSuchPeer.
  ///
  /// It returns within about 8 seconds whatever the primary does: up to 3 for a primary that
  /// has claimed the id but not yet named its mailbox, then the send's own bound of 5. The
  /// overloads with a timeout set a bound of the caller's own.
  SendStatus sendMessage(std::string_view message);
  /// As sendMessage(), and `*reply` is then what the primary answered with reply() while
  /// its handler ran (an exit status, a line), or empty when it gave no answer.
  SendStatus sendMessage(std::string_view message, std::string* reply);

  /// The longest timeout a send takes.
  static constexpr std::chrono::milliseconds kLongestTimeout{60000};
  /// The timeout of an asynchronous send that names none: the longest a sendMessage() without
  /// one may take.
  static constexpr std::chrono::milliseconds kDefaultTimeout{8000};

  /// As sendMessage(), within `timeout` in all, the wait for a primary still naming its
  /// mailbox included. At the caller's bound the rules of any bound hold: a message the
  /// primary has taken is answered SendStatus::Accepted (its handler still runs on it, once),
  /// and one it never took is withdrawn and answered SendStatus::TimedOut (it is never
  /// handled); a primary still naming its mailbox when the bound runs out is TimedOut too.
  ///
  /// A timeout shorter than 5 seconds shortens the wait. A longer one, up to kLongestTimeout,
  /// gives a primary that is busy (its loop does not run) longer to take the message, and a
  /// handler that blocks its thread longer to finish (Delivered, not Accepted); a handler that
  /// keeps its thread's loop running (a dialog, a nested loop) is answered Accepted after about
  /// 2.5 seconds whatever the timeout, as the primary's side of the wire has it. A timeout of
  /// 0 or less, or longer than kLongestTimeout, is SendStatus::Refused and nothing is sent.
  SendStatus sendMessage(std::string_view message, std::chrono::milliseconds timeout);
  /// As sendMessage(message, reply), within `timeout` as above.
  SendStatus sendMessage(std::string_view message, std::string* reply,
                         std::chrono::milliseconds timeout);

  /// What an asynchronous send answers: its status and the primary's reply (empty when it
  /// gave none), as sendMessage(message, &reply, timeout) would have returned them.
  using SendCallback = std::function<void(SendStatus status, const std::string& reply)>;
  /// Sends `message` as sendMessage(message, &reply, timeout) does, without waiting: `done` is
  /// called once with the result, from processEvents() (or from inside a sendMessage() that
  /// waits meanwhile) on the owning thread, never from inside this call. Answers the send's
  /// id, which counts up from 1; 0, with no call of `done`, when called from a thread that
  /// does not own the object.
  ///
  /// The send runs on a thread of its own, with its own connection to the display, and the
  /// owner's loop does not block meanwhile: when the send ends, waitHandle() turns ready and
  /// pollTimeout() is 0 until processEvents() has handed the result over. A send that cannot
  /// start (no display, the primary itself, a message refused, a timeout out of range, or 16
  /// sends of the object under way already) is answered the same way, as sendMessage() would
  /// answer it (SendStatus::Refused for the 17th).
  ///
  /// A SingleInstance destroyed while sends are under way waits for them to end, each within
  /// its timeout, and calls none of their callbacks.
  std::uint64_t sendMessageAsync(std::string_view message, SendCallback done,
                                 std::chrono::milliseconds timeout = kDefaultTimeout);
  /// In the primary, inside onMessage() or onArguments() for a message that was sent with
  /// the reply overload: answers it with `text` (at most 64 KiB of valid UTF-8 without NUL),
  /// which reaches the later copy before its send returns. One answer per message; false when
  /// the message asked for none, it was answered already, the text is refused, or the later
  /// copy is gone.
  bool reply(std::string_view text);
  /// In the primary: called with each message a later copy sends. Replaces an earlier
  /// callback.
  void onMessage(std::function<void(const std::string& message)> callback);

  /// Sends the command line `arguments` (usually without the program's own name) and the
  /// working directory it is meant in, as sendMessage() does; SendStatus::Refused when a part
  /// is not valid UTF-8 or holds a NUL. A program that has file names in another encoding
  /// converts them first.
  SendStatus sendArguments(const std::vector<std::string>& arguments,
                           const std::string& workingDirectory);
  /// As above, in this process's working directory (as UTF-8).
  SendStatus sendArguments(const std::vector<std::string>& arguments);
  /// As sendArguments(arguments, workingDirectory), and `*reply` (when not null) is then what
  /// the primary answered, as with sendMessage(message, reply).
  SendStatus sendArguments(const std::vector<std::string>& arguments,
                           const std::string& workingDirectory, std::string* reply);
  /// As above, within `timeout` as sendMessage(message, reply, timeout).
  SendStatus sendArguments(const std::vector<std::string>& arguments,
                           const std::string& workingDirectory, std::string* reply,
                           std::chrono::milliseconds timeout);
  /// In the primary: called with each command line a later copy (or any program, in the
  /// documented form) sends. A text that begins with the mark without being in the form is
  /// handed to onMessage() as it came, as is every command line while no callback is set
  /// here. Replaces an earlier callback.
  void onArguments(std::function<void(const std::vector<std::string>& arguments,
                                      const std::string& workingDirectory)>
                       callback);

  /// In the primary: the activation token that the later copy's launcher gave it
  /// (`XDG_ACTIVATION_TOKEN`, which a Wayland compositor takes to let a window come to the
  /// front), inside onMessage() or onArguments() that of the message being handled, elsewhere
  /// that of the latest message; empty when it came with none. A toolkit that brings a window
  /// to the front with a token takes this one (the Qt class's raise() does).
  const std::string& activationToken() const;
  /// As activationToken(), for the X11 startup id (`DESKTOP_STARTUP_ID`, whose `_TIME` part
  /// says when the user launched the copy, and whose launcher shows a busy cursor until it is
  /// told that the launch is done).
  const std::string& startupId() const;

  /// As Messenger::fd().
  int fd() const;
  /// As Messenger::waitHandle().
  WaitHandle waitHandle() const;
  /// As Messenger::pollTimeout().
  std::chrono::milliseconds pollTimeout() const;
  /// As Messenger::processEvents(): the primary's messages arrive here.
  void processEvents(std::chrono::milliseconds wait = std::chrono::milliseconds::zero());

  /// The name under which the primary for `id` publishes its mailbox: `quorvane-single-`
  /// and the first 24 bytes of the SHA-256 hash of the id's bytes as 48 lower-case
  /// hexadecimal digits. It is 64 characters long whatever the id, and the `quorvane` command
  /// can send to it too.
  static std::string primaryName(std::string_view id);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvane
