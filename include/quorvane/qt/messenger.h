/// \file
/// The Qt face of Messenger: QString texts, signals, and the event loop served by itself.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QtGlobal>

#include <memory>

#include <quorvane/export.h>
#include <quorvane/send_status.h>

/// The Qt classes of the public API. They need only Qt Core.
namespace quorvane::qt {

/// One control running on the display, as Messenger::peers() lists it or an acknowledgement
/// names it.
struct QUORVANE_EXPORT Peer {
  Q_GADGET
  Q_PROPERTY(QString name MEMBER name)
  Q_PROPERTY(quint32 window MEMBER window)
  Q_PROPERTY(QString program MEMBER program)
  Q_PROPERTY(qint64 pid MEMBER pid)

 public:
  /// The peer's name, as a send by name looks for it.
  QString name;
  /// The peer's mailbox window, for Messenger::sendTo(); 0 when unknown.
  quint32 window = 0;
  /// The program that runs the peer; empty when the window does not say.
  QString program;
  /// The process id of that program; 0 when the window does not say.
  qint64 pid = 0;
};

/// A named mailbox on the desktop, as quorvane::Messenger, for Qt programs.
///
/// Texts that arrive are emitted as signals from the thread's event loop: nothing to pump
/// and no event-loop glue to set up. It works under a QCoreApplication as well as under a
/// QGuiApplication or QApplication; create it after the application object, on a thread
/// with an event loop, and keep it on that thread (moveToThread is not supported).
///
/// Sends are synchronous and answer a quorvane::SendStatus. Texts cross the display as
/// UTF-8 and a NUL ends them, so a QString with an unpaired surrogate, a QByteArray that is
/// not valid UTF-8, and any text holding a NUL are refused with SendStatus::Refused, never
/// altered.
///
/// Signals are emitted while the event loop runs and also inside the sending calls while
/// they wait for the peer's answer (that is what keeps two programs that send to each other
/// from waiting on each other). A slot may send; to get rid of the Messenger from a slot,
/// use deleteLater(), never delete. Nothing throws.
class QUORVANE_EXPORT Messenger : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString name READ name CONSTANT)
  Q_PROPERTY(bool ok READ ok NOTIFY disconnected)
  Q_PROPERTY(QString error READ error NOTIFY disconnected)

 public:
  /// Publishes a control named `name` (1 to 64 characters) on the display that `DISPLAY`
  /// names; ok() says whether that worked.
  explicit Messenger(const QString& name, QObject* parent = nullptr);
  /// Takes the control off the display.
  ~Messenger() override;

  /// True while the control is published and the display reachable.
  bool ok() const;
  /// Why ok() is false, in words a person can act on; empty while ok() is true.
  QString error() const;
  /// The name the control was published under.
  QString name() const;

  /// Sends `text` to the first control named `to` that a walk of the display finds, and
  /// waits for its answer.
  quorvane::SendStatus send(const QString& to, const QString& text);
  /// Sends the UTF-8 bytes `text` to the first control named `to`; bytes that are not
  /// valid UTF-8 are refused.
  quorvane::SendStatus sendUtf8(const QString& to, const QByteArray& text);
  /// Sends `text` to a peer's mailbox window (Peer::window).
  quorvane::SendStatus sendTo(quint32 window, const QString& text);
  /// Asks the first control named `to` for an acknowledgement; it arrives as ackReceived().
  quorvane::SendStatus requestAck(const QString& to);
  /// Asks the control whose mailbox is `window` for an acknowledgement.
  quorvane::SendStatus requestAckTo(quint32 window);

  /// Every other control running on the display, in the order a walk finds them. The walk has
  /// the send's bound of 5 seconds; on a display so crowded that it runs longer, the controls
  /// found by then (peersComplete() then answers false).
  QList<Peer> peers() const;
  /// Whether the last peers() looked at the whole display: false when its bound cut it short
  /// or the display could not be searched; true before the first.
  bool peersComplete() const;

 signals:
  /// A text arrived. After a requestAck(), texts of the form `ACK_RECIEVED:NAME:DIGITS` are
  /// taken for the acknowledgement they are on the wire and emitted as ackReceived() instead.
  void messageReceived(const QString& text);
  /// A peer asked for an acknowledgement; it goes back by itself once the slots return.
  void ackRequested(const quorvane::qt::Peer& from);
  /// An acknowledgement asked for by requestAck() or requestAckTo() came back from `from`.
  void ackReceived(const quorvane::qt::Peer& from);
  /// The connection to the display was lost: ok() is now false and error() says why.
  void disconnected();

 private:
  class Private;
  std::unique_ptr<Private> d_;
};

}  // namespace quorvane::qt
