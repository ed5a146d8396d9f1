#include <quorvane/qt/single_instance.h>
#include <quorvane/single_instance.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/qt/api/thread_pump.h"

namespace quorvane::qt {

class SingleInstance::Private final : public PumpClient {
 public:
  Private(SingleInstance& owner, const QString& id)
      : q(owner), requested(id), problem(pumpProblem()) {
    if (problem) {
      return;
    }
    plain = std::make_unique<quorvane::SingleInstance>(id.toStdString());
    plain->onMessage([this](const std::string& message) {
      emit q.messageReceived(QByteArray::fromStdString(message));
    });
    plain->onArguments(
        [this](const std::vector<std::string>& arguments, const std::string& workingDirectory) {
          QStringList line;
          line.reserve(static_cast<qsizetype>(arguments.size()));
          for (const std::string& argument : arguments) {
            line << QString::fromStdString(argument);
          }
          emit q.argumentsReceived(line, QString::fromStdString(workingDirectory));
        });
    // Only a primary is handed texts from the loop; a later copy's answers come while its
    // own send waits.
    if (plain->ok() && plain->isPrimaryInstance()) {
      pump.emplace(*this, plain->fd());
    }
  }

  void pumpThread() override { plain->processEvents(); }
  bool connected() const override { return plain->ok(); }
  void connectionLost() override {}

  SingleInstance& q;
  QString requested;
  std::optional<std::string> problem;
  std::unique_ptr<quorvane::SingleInstance> plain;
  std::optional<PumpMembership> pump;
};

SingleInstance::SingleInstance(const QString& id, QObject* parent)
    : QObject(parent), d_(std::make_unique<Private>(*this, id)) {}

SingleInstance::~SingleInstance() {
  d_->pump.reset();
}

bool SingleInstance::ok() const {
  return d_->plain && d_->plain->ok();
}

QString SingleInstance::error() const {
  return QString::fromStdString(d_->plain ? d_->plain->error() : *d_->problem);
}

QString SingleInstance::id() const {
  return d_->requested;
}

bool SingleInstance::isPrimaryInstance() const {
  return !d_->plain || d_->plain->isPrimaryInstance();
}

quorvane::SendStatus SingleInstance::sendMessage(const QByteArray& message) {
  if (!d_->plain) {
    return SendStatus::Disconnected;
  }
  return d_->plain->sendMessage(
      std::string_view(message.constData(), static_cast<std::size_t>(message.size())));
}

quorvane::SendStatus SingleInstance::sendMessage(const QByteArray& message, QByteArray* reply) {
  if (reply != nullptr) {
    reply->clear();
  }
  if (!d_->plain) {
    return SendStatus::Disconnected;
  }
  std::string answer;
  const SendStatus status = d_->plain->sendMessage(
      std::string_view(message.constData(), static_cast<std::size_t>(message.size())),
      reply != nullptr ? &answer : nullptr);
  if (reply != nullptr) {
    *reply = QByteArray::fromStdString(answer);
  }
  return status;
}

bool SingleInstance::reply(const QByteArray& text) {
  return d_->plain && d_->plain->reply(std::string_view(text.constData(),
                                                        static_cast<std::size_t>(text.size())));
}

quorvane::SendStatus SingleInstance::sendArguments(const QStringList& arguments,
                                                   const QString& workingDirectory) {
  if (!d_->plain) {
    return SendStatus::Disconnected;
  }
  std::vector<std::string> line;
  line.reserve(static_cast<std::size_t>(arguments.size()));
  for (const QString& argument : arguments) {
    line.push_back(argument.toStdString());
  }
  return d_->plain->sendArguments(line, workingDirectory.toStdString());
}

}  // namespace quorvane::qt
