/*
 * Offers the plain single-instance object to Qt programs: it sends messages and command lines to
 * the primary, emits what a primary receives as signals, and raises a window through a module
 * loaded on demand. Private owns the plain object and the place in the thread's pump. A primary
 * joins the pump at once, a later copy only with its first asynchronous send. Where the thread has
 * no event dispatcher there is no plain object, and the methods return fixed fallback values.
 */
#include <quorvane/qt/single_instance.h>
#include <quorvane/single_instance.h>

#include <QtCore/QPointer>
#include <QtCore/QtGlobal>

#include <dlfcn.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/qt/api/thread_pump.h"
#include "platform/qt/api/window_module.h"

namespace quorvane::qt {
namespace {

// The window module, loaded once from beside this library; nothing when it cannot be, which
// is said once.
window::RaiseWindow* raiseWindow() {
  // The static makes the lookup run once, even with several threads calling. A failure is kept as
  // well: later calls get null without a second try or warning.
  static window::RaiseWindow* const found = []() -> window::RaiseWindow* {
    Dl_info self{};
    if (::dladdr(reinterpret_cast<void*>(&raiseWindow), &self) == 0 || self.dli_fname == nullptr) {
      qWarning("quorvane: cannot raise a window: the Qt library cannot find its own file");
      return nullptr;
    }
    std::string path = self.dli_fname;
    // Keeps everything up to and including the last slash: for /usr/lib/libx.so that is at 8, so
    // the first 9 characters, /usr/lib/, stay. With no slash, npos + 1 wraps to 0 and the path
    // becomes relative.
    path = path.substr(0, path.rfind('/') + 1) + window::kModuleFolder + "/" + window::kModuleFile;
    // RTLD_NOW resolves the module's functions here, so a missing dependency fails the load and
    // not a later call. The module is never closed, which keeps the returned pointer valid.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    void* entry = module != nullptr ? ::dlsym(module, window::kRaiseWindow) : nullptr;
    if (entry == nullptr) {
      // Covers both a failed load and a missing entry, as dlerror describes the latest of the two
      // calls.
      qWarning("quorvane: cannot raise a window: %s", ::dlerror());
      return nullptr;
    }
    return reinterpret_cast<window::RaiseWindow*>(entry);
  }();
  return found;
}

std::string_view bytesOf(const QByteArray& bytes) {
  return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

}  // namespace

class SingleInstance::Private final : public PumpClient {
 public:
  Private(SingleInstance& owner, const QString& id)
      : q(owner), requested(id), problem(pumpProblem()) {
    // Either problem or plain is set from here on, never both; error() depends on it.
    if (problem) {
      return;
    }
    plain = std::make_unique<quorvane::SingleInstance>(id.toStdString());
    // Messages stay raw bytes all the way, while arguments and the working directory are read as
    // UTF-8 into QStrings.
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
    // own send waits (or, for a send that does not wait, from the loop once one is made).
    if (plain->ok() && plain->isPrimaryInstance()) {
      pump.emplace(*this, plain->fd());
    }
  }

  using Timeout = std::optional<std::chrono::milliseconds>;

  SendStatus send(const QByteArray& message, QByteArray* reply, Timeout timeout) {
    // Cleared before anything can fail, so an answer left from an earlier call is not mistaken for
    // one to this message.
    if (reply != nullptr) {
      reply->clear();
    }
    if (!plain) {
      return SendStatus::Disconnected;
    }
    std::string answer;
    std::string* into = reply != nullptr ? &answer : nullptr;
    // Without a timeout the shorter overload is called, which leaves the length of the wait to the
    // plain object.
    const SendStatus status = timeout ? plain->sendMessage(bytesOf(message), into, *timeout)
                                      : plain->sendMessage(bytesOf(message), into);
    // Copied whatever the status is; if the plain object wrote no answer, the caller gets an empty
    // array.
    if (reply != nullptr) {
      *reply = QByteArray::fromStdString(answer);
    }
    return status;
  }

  // Follows the same rules for reply and timeout as send, with the line and directory converted to
  // UTF-8 first.
  SendStatus sendLine(const QStringList& arguments, const QString& workingDirectory,
                      QByteArray* reply, Timeout timeout) {
    if (reply != nullptr) {
      reply->clear();
    }
    if (!plain) {
      return SendStatus::Disconnected;
    }
    std::vector<std::string> line;
    line.reserve(static_cast<std::size_t>(arguments.size()));
    for (const QString& argument : arguments) {
      line.push_back(argument.toStdString());
    }
    std::string answer;
    std::string* into = reply != nullptr ? &answer : nullptr;
    const std::string directory = workingDirectory.toStdString();
    const SendStatus status = timeout ? plain->sendArguments(line, directory, into, *timeout)
                                      : plain->sendArguments(line, directory, into);
    if (reply != nullptr) {
      *reply = QByteArray::fromStdString(answer);
    }
    return status;
  }

  void pumpThread() override { plain->processEvents(); }
  bool connected() const override { return plain->ok(); }
  // This class emits no signal for a lost connection; ok() turns false instead, as it reads the
  // same state as connected().
  void connectionLost() override {}

  SingleInstance& q;
  QString requested;
  std::optional<std::string> problem;
  std::unique_ptr<quorvane::SingleInstance> plain;
  // Empty for a later copy until sendMessageAsync fills it. Declared after plain so that it goes
  // first.
  std::optional<PumpMembership> pump;
};

SingleInstance::SingleInstance(const QString& id, QObject* parent)
    : QObject(parent), d_(std::make_unique<Private>(*this, id)) {}

SingleInstance::~SingleInstance() {
  // Leaves the pump first, so that no pass can reach this client while its plain object is being
  // destroyed.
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
  // True without a plain object, so a program that quits when it is not the primary keeps running
  // on a thread with no event loop. Ask ok() to tell this case from a real primary.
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
  return d_->send(message, reply, std::nullopt);
}

quorvane::SendStatus SingleInstance::sendMessage(const QByteArray& message,
                                                 std::chrono::milliseconds timeout) {
  return d_->send(message, nullptr, timeout);
}

quorvane::SendStatus SingleInstance::sendMessage(const QByteArray& message, QByteArray* reply,
                                                 std::chrono::milliseconds timeout) {
  return d_->send(message, reply, timeout);
}

quint64 SingleInstance::sendMessageAsync(const QByteArray& message,
                                         std::chrono::milliseconds timeout) {
  if (!d_->plain) {
    // 0 means that nothing was sent, and no messageSent follows.
    return 0;
  }
  // A later copy is handed texts from the loop only once it has a send under way whose end
  // arrives there.
  if (!d_->pump && d_->plain->ok()) {
    // The membership then lasts until the object is destroyed, so later sends find it in place.
    d_->pump.emplace(*d_, d_->plain->fd());
  }
  // The callback is built before the id is known, so both share this cell: the assignment below
  // fills it and the callback reads it when the result arrives.
  auto id = std::make_shared<quint64>(0);
  QPointer<SingleInstance> self(this);
  *id = d_->plain->sendMessageAsync(
      bytesOf(message),
      [self, id](SendStatus status, const std::string& reply) {
        // The pointer reads as null once the QObject is destroyed, so a late result is dropped.
        if (self) {
          emit self->messageSent(*id, status, QByteArray::fromStdString(reply));
        }
      },
      timeout);
  if (*id != 0) {
    // A result that is there at once (the primary itself, a refused message) is handed over
    // from the loop; the thread's pump may be serving another object first.
    QMetaObject::invokeMethod(
        this,
        [this] {
          if (d_->plain) {
            d_->plain->processEvents();
          }
        },
        Qt::QueuedConnection);
  }
  // The queued pass runs only after control is back in the event loop, so the caller holds this id
  // before that pass can emit messageSent for it. Qt discards the queued call if the object is
  // destroyed first.
  return *id;
}

bool SingleInstance::reply(const QByteArray& text) {
  return d_->plain && d_->plain->reply(std::string_view(text.constData(),
                                                        static_cast<std::size_t>(text.size())));
}

quorvane::SendStatus SingleInstance::sendArguments(const QStringList& arguments,
                                                   const QString& workingDirectory) {
  return d_->sendLine(arguments, workingDirectory, nullptr, std::nullopt);
}

quorvane::SendStatus SingleInstance::sendArguments(const QStringList& arguments,
                                                   const QString& workingDirectory,
                                                   QByteArray* reply) {
  return d_->sendLine(arguments, workingDirectory, reply, std::nullopt);
}

quorvane::SendStatus SingleInstance::sendArguments(const QStringList& arguments,
                                                   const QString& workingDirectory,
                                                   QByteArray* reply,
                                                   std::chrono::milliseconds timeout) {
  return d_->sendLine(arguments, workingDirectory, reply, timeout);
}

bool SingleInstance::raise(QWindow* window) {
  // A null window is turned away before the module is loaded for it.
  window::RaiseWindow* const raised = window != nullptr ? raiseWindow() : nullptr;
  if (raised == nullptr) {
    return false;
  }
  // Stands in for both texts when there is no plain object. The window module then sets no
  // activation token and ends no launch, but still raises the window.
  const std::string none;
  const std::string& token = d_->plain ? d_->plain->activationToken() : none;
  const std::string& startupId = d_->plain ? d_->plain->startupId() : none;
  // True means the window system was asked, not that the window is in front; the module returns
  // false when there is no QGuiApplication.
  return raised(window, token.c_str(), startupId.c_str());
}

QString SingleInstance::activationToken() const {
  // An empty string without a plain object, as for startupId().
  return d_->plain ? QString::fromStdString(d_->plain->activationToken()) : QString();
}

QString SingleInstance::startupId() const {
  return d_->plain ? QString::fromStdString(d_->plain->startupId()) : QString();
}

}  // namespace quorvane::qt
