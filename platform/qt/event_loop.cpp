#include "platform/qt/event_loop.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>

#include "platform/host/user_control.h"
#include "platform/winsys/window_system.h"

namespace qv::qt {

EventLoopGlue::EventLoopGlue(QObject* parent) : QObject(parent) {
  const int descriptor = winsys::activeWindowSystem().workDescriptor();
  if (descriptor >= 0) {
    notifier_ = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [] { drain(); });
  }
  // Events read while other code waited for a reply sit in the window system's queue without
  // making the descriptor readable; deliver them before the loop goes to sleep.
  dispatcher_ = QAbstractEventDispatcher::instance(QThread::currentThread());
  if (dispatcher_ != nullptr) {
    connect(dispatcher_, &QAbstractEventDispatcher::aboutToBlock, this, [] { drain(); });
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

}  // namespace qv::qt
