#include "platform/qt/api/thread_pump.h"

#include <QtCore/QAbstractEventDispatcher>
#include <QtCore/QPointer>
#include <QtCore/QSocketNotifier>
#include <QtCore/QThread>

#include <algorithm>
#include <memory>

namespace quorvane::qt {
namespace {

// Passes under way on this thread, nested ones included.
thread_local int tPasses = 0;

}  // namespace

class ThreadPump : public std::enable_shared_from_this<ThreadPump> {
 public:
  explicit ThreadPump(int descriptor) {
    if (descriptor >= 0) {
      notifier_ = new QSocketNotifier(descriptor, QSocketNotifier::Read);
      QObject::connect(notifier_, &QSocketNotifier::activated, [this] { pass(); });
    }
    dispatcher_ = QAbstractEventDispatcher::instance(QThread::currentThread());
    if (dispatcher_ != nullptr) {
      aboutToBlock_ = QObject::connect(dispatcher_, &QAbstractEventDispatcher::aboutToBlock,
                                       [this] { pass(); });
    }
  }

  ~ThreadPump() {
    QObject::disconnect(aboutToBlock_);
    if (notifier_ != nullptr) {
      notifier_->setEnabled(false);
      // The last client may go from a slot that the notifier's own signal runs.
      if (tPasses > 0) {
        notifier_->deleteLater();
      } else {
        delete notifier_;
      }
    }
  }

  ThreadPump(const ThreadPump&) = delete;
  ThreadPump& operator=(const ThreadPump&) = delete;

  void add(PumpClient* client) { clients_.push_back(client); }
  void remove(PumpClient* client) {
    std::erase(clients_, client);
    std::erase(told_, client);
  }

 private:
  bool member(PumpClient* client) const {
    return std::find(clients_.begin(), clients_.end(), client) != clients_.end();
  }

  void pass() {
    struct Counted {
      Counted() { ++tPasses; }
      ~Counted() { --tPasses; }
    } counted;
    // A slot may destroy the last client; the pump outlives the pass all the same (and, going
    // at its end, still counts as inside it).
    const std::shared_ptr<ThreadPump> keep = shared_from_this();
    // A slot may create or destroy clients while the pass runs: work on a copy, and ask
    // each whether it is still there.
    const std::vector<PumpClient*> clients = clients_;
    for (PumpClient* client : clients) {
      if (member(client) && client->connected()) {
        client->pumpThread();
        break;
      }
    }
    bool lost = false;
    for (PumpClient* client : clients) {
      if (member(client) && !client->connected()) {
        lost = true;
        if (std::find(told_.begin(), told_.end(), client) == told_.end()) {
          told_.push_back(client);
          client->connectionLost();
        }
      }
    }
    // A closed connection stays readable; listening on would only spin the loop.
    if (lost && notifier_ != nullptr) {
      notifier_->setEnabled(false);
    }
  }

  QSocketNotifier* notifier_ = nullptr;
  QPointer<QAbstractEventDispatcher> dispatcher_;
  QMetaObject::Connection aboutToBlock_;
  std::vector<PumpClient*> clients_;
  std::vector<PumpClient*> told_;
};

namespace {

thread_local std::weak_ptr<ThreadPump> tPump;

}  // namespace

PumpMembership::PumpMembership(PumpClient& client, int descriptor) : client_(client) {
  pump_ = tPump.lock();
  if (!pump_) {
    pump_ = std::make_shared<ThreadPump>(descriptor);
    tPump = pump_;
  }
  pump_->add(&client_);
}

PumpMembership::~PumpMembership() {
  pump_->remove(&client_);
}

std::optional<std::string> pumpProblem() {
  if (QAbstractEventDispatcher::instance(QThread::currentThread()) == nullptr) {
    return "quorvane: no Qt event loop on this thread: create the QCoreApplication (or "
           "QGuiApplication, QApplication) first, and use a thread that runs an event loop";
  }
  return std::nullopt;
}

}  // namespace quorvane::qt
