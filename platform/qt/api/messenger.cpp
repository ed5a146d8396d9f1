/*
 * Offers the plain messenger as a QObject: calls convert Qt strings to UTF-8 and pass them on, and
 * what arrives comes back as signals. Private owns the plain object and, once that is connected, a
 * place in the thread's pump, which hands over arrivals from the Qt event loop. On a thread
 * without an event dispatcher the plain object is never made, and the calls that need it answer
 * with a failure or an empty result.
 */
#include <quorvane/messenger.h>
#include <quorvane/qt/messenger.h>

#include <optional>

#include "platform/qt/api/thread_pump.h"

namespace quorvane::qt {
namespace {

Peer toQt(const quorvane::Peer& peer) {
  return Peer{QString::fromStdString(peer.name), peer.window, QString::fromStdString(peer.program),
              static_cast<qint64>(peer.pid)};
}

// QString's conversion would turn an unpaired surrogate into a replacement character; such a
// text cannot cross unchanged, so it is not converted at all.
std::optional<std::string> utf8(const QString& text) {
  if (!text.isValidUtf16()) {
    return std::nullopt;
  }
  return text.toStdString();
}

// Borrows the array's bytes, zero bytes included; the view is good only while the array lives
// unchanged.
std::string_view bytes(const QByteArray& text) {
  return std::string_view(text.constData(), static_cast<std::size_t>(text.size()));
}

}  // namespace

class Messenger::Private final : public PumpClient {
 public:
  Private(Messenger& owner, const QString& name)
      : q(owner), requested(name), problem(pumpProblem()) {
    // After construction exactly one of problem and plain is set. error() relies on this when it
    // reads problem without a test.
    if (problem) {
      return;
    }
    plain = std::make_unique<quorvane::Messenger>(name.toStdString());
    plain->onMessage(
        [this](const std::string& text) { emit q.messageReceived(QString::fromStdString(text)); });
    plain->onAckRequested([this](const quorvane::Peer& from) { emit q.ackRequested(toQt(from)); });
    plain->onAckReceived([this](const quorvane::Peer& from) { emit q.ackReceived(toQt(from)); });
    // An object that could not connect never joins the pump, so it emits no disconnected signal;
    // ok() and error() tell of the failure.
    if (plain->ok()) {
      pump.emplace(*this, plain->fd());
    }
  }

  // The pump calls these three only for a member, and membership begins after plain is made, so
  // plain needs no test here.
  void pumpThread() override { plain->processEvents(); }
  bool connected() const override { return plain->ok(); }
  void connectionLost() override { emit q.disconnected(); }

  Messenger& q;
  QString requested;
  std::optional<std::string> problem;
  std::unique_ptr<quorvane::Messenger> plain;
  // Declared after plain so that it is destroyed before it: a pump pass must not reach a client
  // whose plain object is gone.
  std::optional<PumpMembership> pump;
};

Messenger::Messenger(const QString& name, QObject* parent)
    : QObject(parent), d_(std::make_unique<Private>(*this, name)) {}

Messenger::~Messenger() {
  // Out of the pump before the control goes.
  d_->pump.reset();
}

bool Messenger::ok() const {
  return d_->plain && d_->plain->ok();
}

QString Messenger::error() const {
  return QString::fromStdString(d_->plain ? d_->plain->error() : *d_->problem);
}

QString Messenger::name() const {
  return d_->requested;
}

quorvane::SendStatus Messenger::send(const QString& to, const QString& text) {
  const auto name = utf8(to);
  const auto content = utf8(text);
  // Tested before the texts, so Disconnected wins when there is no plain object and the text is
  // unusable as well.
  if (!d_->plain) {
    return SendStatus::Disconnected;
  }
  // An unpaired surrogate, such as 0xD800 on its own, in either string ends here with nothing
  // sent.
  if (!name || !content) {
    return SendStatus::Refused;
  }
  return d_->plain->send(*name, *content);
}

quorvane::SendStatus Messenger::sendUtf8(const QString& to, const QByteArray& text) {
  const auto name = utf8(to);
  if (!d_->plain) {
    return SendStatus::Disconnected;
  }
  if (!name) {
    return SendStatus::Refused;
  }
  // Only the name is checked here; the text goes on as the caller's bytes, with no conversion.
  return d_->plain->send(*name, bytes(text));
}

quorvane::SendStatus Messenger::sendTo(quint32 window, const QString& text) {
  const auto content = utf8(text);
  if (!d_->plain) {
    return SendStatus::Disconnected;
  }
  if (!content) {
    return SendStatus::Refused;
  }
  return d_->plain->sendTo(window, *content);
}

quorvane::SendStatus Messenger::requestAck(const QString& to) {
  const auto name = utf8(to);
  if (!d_->plain) {
    return SendStatus::Disconnected;
  }
  if (!name) {
    return SendStatus::Refused;
  }
  return d_->plain->requestAck(*name);
}

quorvane::SendStatus Messenger::requestAckTo(quint32 window) {
  if (!d_->plain) {
    return SendStatus::Disconnected;
  }
  return d_->plain->requestAckTo(window);
}

QList<Peer> Messenger::peers() const {
  QList<Peer> found;
  // Without a plain object the list is empty, just as when no peer is found; ok() tells the two
  // apart.
  if (d_->plain) {
    for (const quorvane::Peer& peer : d_->plain->peers()) {
      found.append(toQt(peer));
    }
  }
  return found;
}

bool Messenger::peersComplete() const {
  // False without a plain object, so the empty list peers() gives then does not pass for a full
  // one.
  return d_->plain && d_->plain->peersComplete();
}

}  // namespace quorvane::qt
