/// \file
/// The Qt face of SingleInstance: one primary copy of a program per display.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QDir>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <chrono>
#include <memory>
#include <type_traits>

#include <quorvane/export.h>
#include <quorvane/send_status.h>
#include <quorvane/single_instance.h>

QT_BEGIN_NAMESPACE
class QWindow;
class QWidget;
QT_END_NAMESPACE

namespace quorvane::qt {

/// Elects one primary copy of a program on the display, as quorvane::SingleInstance, for Qt
/// programs: the primary's messages arrive as a signal from the event loop.
///
/// The election appends a claim to a list on the root window, which is atomic on every X
/// server, so two copies started at the same moment never both win; a claim dies with its
/// process, so the next copy started after the primary exits or crashes is the primary.
/// Later copies send to the mailbox the primary's claim names. The id is scoped to the
/// display; a claim that holds it without being a running copy makes ok() false, and error()
/// says so.
///
/// Messages are bytes that must be valid UTF-8 without NUL, since texts cross the display as
/// UTF-8 and a NUL ends them: a QByteArray that is not is refused with SendStatus::Refused,
/// never altered. So is an empty message, and one that begins with `§ACK_REQUEST:` or
/// `§ACK_RECIEVED:`, which the wire reserves for acknowledgements, and one that begins with
/// `§ARGUMENTS:`, `§REPLY` or `§ACTIVATION:`, which mark a command line (sendArguments(); its
/// form is in docs/using.md), the answers and the tokens.
/// Every message that is sent arrives byte for byte.
///
/// Each send carries the later copy's activation token and startup id, and the primary
/// brings its window to the front with them: raise() in the slot that takes the message.
///
/// Works under a QCoreApplication as well as under a QGuiApplication or QApplication; create
/// it after the application object, on a thread with an event loop. Nothing throws.
class QUORVANE_EXPORT SingleInstance : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString id READ id CONSTANT)
  Q_PROPERTY(bool primaryInstance READ isPrimaryInstance CONSTANT)

 public:
  /// Joins the election for `id` (any non-empty text; a reverse domain name keeps it apart
  /// from other programs') on the desktop the program runs on (on X11, the display that `DISPLAY`
  /// names).
  explicit SingleInstance(const QString& id, QObject* parent = nullptr);
  /// Takes this copy's mailbox off the display. A primary's claim lasts as long as its
  /// process.
  ~SingleInstance() override;

  /// True when the election could be held and the display is reachable.
  bool ok() const;
  /// Why ok() is false, in words a person can act on; empty while ok() is true.
  QString error() const;
  /// The id given at construction.
  QString id() const;
  /// True in the copy that won the election; decided at construction and never changed.
  /// True also when ok() is false, so that a program that cannot reach the display runs as
  /// the only copy.
  bool isPrimaryInstance() const;

  /// Sends `message` to the primary and waits until its messageReceived() slots have run
  /// (SendStatus::Delivered), or says why not. The primary itself answers
  /// SendStatus::NoSuchPeer. It returns within about 8 seconds whatever the primary does (up
  /// to 3 for a primary still naming its mailbox, then the send's bound of 5).
  quorvane::SendStatus sendMessage(const QByteArray& message);
  /// As sendMessage(), and `*reply` is then what the primary answered with reply() in its
  /// slot (an exit status, a line), or empty when it gave no answer.
  quorvane::SendStatus sendMessage(const QByteArray& message, QByteArray* reply);
  /// As sendMessage(), within `timeout` in all (the wait for a primary still naming its
  /// mailbox included), by the rules of quorvane::SingleInstance::sendMessage() with a timeout:
  /// at the bound a message the primary has taken is Accepted and one it never took is
  /// withdrawn and TimedOut; longer than 5 seconds is allowed up to
  /// quorvane::SingleInstance::kLongestTimeout (60 s); 0 or less, or longer, is Refused.
  quorvane::SendStatus sendMessage(const QByteArray& message, std::chrono::milliseconds timeout);
  /// As sendMessage(message, reply), within `timeout` as above.
  quorvane::SendStatus sendMessage(const QByteArray& message, QByteArray* reply,
                                   std::chrono::milliseconds timeout);
  /// Sends `message` as sendMessage(message, &reply, timeout) does, without waiting, and
  /// answers the send's id (counting up from 1; 0 when the object cannot send at all, as
  /// without an event loop). The result arrives once as messageSent() from the event loop of
  /// the object's thread, never from inside this call; the loop does not block meanwhile. At
  /// most 16 sends of one object are under way at once; a further one is answered Refused. An
  /// object destroyed with sends under way waits for them to end, each within its timeout,
  /// and signals none of them.
  quint64 sendMessageAsync(
      const QByteArray& message,
      std::chrono::milliseconds timeout = quorvane::SingleInstance::kDefaultTimeout);
  /// In the primary, inside a messageReceived() or argumentsReceived() slot for a message sent
  /// with the reply overload: answers it with `text` (at most 64 KiB of valid UTF-8 without
  /// NUL), which reaches the later copy before its send returns. One answer per message; false
  /// when the message asked for none, it was answered already, the text is refused, or the
  /// later copy is gone.
  bool reply(const QByteArray& text);

  /// Sends the command line `arguments` (usually QCoreApplication::arguments() without the
  /// program's name) and the working directory it is meant in, so that the primary can resolve
  /// relative paths, in one message; it arrives at argumentsReceived() as it was sent. Waits
  /// and answers as sendMessage(); the primary itself answers SendStatus::NoSuchPeer. An
  /// argument that holds a NUL is refused (SendStatus::Refused).
  quorvane::SendStatus sendArguments(const QStringList& arguments,
                                     const QString& workingDirectory = QDir::currentPath());
  /// As above, and `*reply` (when not null) is then what the primary answered, as with
  /// sendMessage(message, reply).
  quorvane::SendStatus sendArguments(const QStringList& arguments, const QString& workingDirectory,
                                     QByteArray* reply);
  /// As above, within `timeout` as sendMessage(message, timeout).
  quorvane::SendStatus sendArguments(const QStringList& arguments, const QString& workingDirectory,
                                     QByteArray* reply, std::chrono::milliseconds timeout);

  /// In the primary: brings `window` to the front with the focus, as the launch of the later
  /// copy asked, inside a messageReceived() or argumentsReceived() slot or later (it takes the
  /// latest message's tokens, activationToken() and startupId()). A minimised window is
  /// restored and a hidden one shown, in the other states it has. On X11 it asks the window
  /// manager with the time the user launched the later copy (the startup id's `_TIME`, else
  /// the latest X server time Qt has seen), so that a manager that keeps programs from taking
  /// the focus lets it through, and tells the later copy's launcher that its launch is done,
  /// so that its busy cursor stops; under Wayland it hands the compositor the later copy's
  /// token; elsewhere it asks as QWindow::requestActivate() does. Whether the window gets the
  /// focus is the window manager's to say. False when there is no window or no
  /// QGuiApplication, or the part of this library that speaks to the platform cannot be
  /// loaded (it says why on Qt's warning channel). Qt's GUI library is loaded by the program
  /// that has the window; this library needs it only here.
  bool raise(QWindow* window);
  /// As raise(QWindow*), for the window of `widget` (its top-level), which it makes when it
  /// has none yet.
  template <typename Widget, typename = std::enable_if_t<std::is_base_of_v<QWidget, Widget>>>
  bool raise(Widget* widget) {
    if (widget == nullptr) {
      return false;
    }
    auto* top = widget->window();
    top->winId();
    return raise(top->windowHandle());
  }
  /// In the primary: the `XDG_ACTIVATION_TOKEN` that came with the message being handled
  /// (inside a slot), or with the latest message; empty when it came with none. Every send of
  /// a later copy carries its own, as quorvane::SingleInstance says.
  QString activationToken() const;
  /// As activationToken(), for the X11 startup id (`DESKTOP_STARTUP_ID`).
  QString startupId() const;

 signals:
  /// In the primary: a later copy sent `message`, byte for byte as it was sent.
  void messageReceived(const QByteArray& message);
  /// In the primary: a later copy (or any program, in the documented form) sent its command
  /// line. A text that begins with the mark without being in the form arrives at
  /// messageReceived() as it came.
  void argumentsReceived(const QStringList& arguments, const QString& workingDirectory);
  /// The asynchronous send `id` (what sendMessageAsync() answered) ended with `status`, and
  /// `reply` is what the primary answered (empty when it gave none).
  void messageSent(quint64 id, quorvane::SendStatus status, const QByteArray& reply);

 private:
  class Private;
  std::unique_ptr<Private> d_;
};

}  // namespace quorvane::qt
