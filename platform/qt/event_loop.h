// Keeps the window system pumped while a Qt event loop runs, modal dialogs and message boxes
// included, and makes the run time's yield process Qt events too.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>

class QSocketNotifier;
class QAbstractEventDispatcher;
class QTimer;

namespace qv::winsys {
class ConnectionLost;
}

namespace qv::qt {

class EventLoopGlue : public QObject {
  Q_OBJECT

 public:
  // Install one on the GUI thread after the QApplication exists; it serves the thread's
  // window system until it is destroyed. Once the connection to the window system is lost it
  // stops serving and ends the application with status 1, as Qt does when its own
  // connection to the display breaks.
  explicit EventLoopGlue(QObject* parent = nullptr);
  ~EventLoopGlue() override;
  EventLoopGlue(const EventLoopGlue&) = delete;
  EventLoopGlue& operator=(const EventLoopGlue&) = delete;

  // Delivers every set-text waiting for this thread; answers how many were delivered. Throws
  // winsys::ConnectionLost once the connection is broken.
  static int drain();

 private:
  void serve();
  void stop(const winsys::ConnectionLost& lost);

  QSocketNotifier* notifier_ = nullptr;
  QTimer* release_ = nullptr;
  QPointer<QAbstractEventDispatcher> dispatcher_;
  QMetaObject::Connection beforeBlocking_;
  bool lost_ = false;
};

}  // namespace qv::qt
