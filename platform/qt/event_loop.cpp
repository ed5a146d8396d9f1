#include "platform/qt/event_loop.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>

#include "platform/host/user_control.h"
#include "platform/winsys/window_system.h"

namespace qv::qt {

EventLoopGlue::EventLoopGlue(QObject* parent) : QObject(parent) {
  const winsys::WaitHandle work = winsys::activeWindowSystem().workHandle();
  if (work != winsys::kNoWaitHandle) {
    notifier_ = new QSocketNotifier(work, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { serve(); });
  }
  // A text the window system holds for a box must be answered in time even when nothing
  // else wakes the loop.
  release_ = new QTimer(this);
  release_->setSingleShot(true);
  connect(release_, &QTimer::timeout, this, [this] { serve(); });
  // Events read while other code waited for a reply sit in the window system's queue without
  // making the descriptor readable; deliver them before the loop goes to sleep.
  dispatcher_ = QAbstractEventDispatcher::instance(QThread::currentThread());
  if (dispatcher_ != nullptr) {
    beforeBlocking_ =
        connect(dispatcher_, &QAbstractEventDispatcher::aboutToBlock, this, [this] { serve(); });
  }
  host::setToolkitYield([] { QCoreApplication::processEvents(); });
}

EventLoopGlue::~EventLoopGlue() {
  host::setToolkitYield({});
}

int EventLoopGlue::drain() {
  winsys::WindowSystem& desktop = winsys::activeWindowSystem();
  int total = 0;
  while (const int delivered = desktop.pump()) {
    total += delivered;
  }
  // A handler may have asked a loop to quit while a nested yield swallowed the wake-up; make
  // sure the loop looks again before it sleeps.
  if (total > 0) {
    if (auto* dispatcher = QAbstractEventDispatcher::instance()) {
      dispatcher->wakeUp();
    }
  }
  return total;
}

void EventLoopGlue::serve() {
  if (lost_) {
    return;
  }
  try {
    drain();
  } catch (const winsys::ConnectionLost& lost) {
    stop(lost);
    return;
  }
  if (auto due = winsys::activeWindowSystem().nextRelease()) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*due - std::chrono::steady_clock::now());
    release_->start(static_cast<int>(std::max<int64_t>(0, left.count())));
  } else {
    release_->stop();
  }
}

// A lost connection stays readable for ever: serving it again would spin. Qt's own
// connection to the same display breaks at the same moment, and Qt then ends the process
// with status 1; ending the application's loops with that status leaves the same way where
// Qt does not share the display (another platform plugin), and the quit is queued so that it
// also ends a loop that starts only later.
void EventLoopGlue::stop(const winsys::ConnectionLost& lost) {
  lost_ = true;
  if (notifier_ != nullptr) {
    notifier_->setEnabled(false);
  }
  disconnect(beforeBlocking_);
  release_->stop();
  qWarning("quorvane: %s", lost.what());
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
}

}  // namespace qv::qt
