// Keeps the window system pumped while a Qt event loop runs, modal dialogs and message boxes
// included, and makes the run time's yield process Qt events too.
#pragma once

#include <QObject>
#include <QPointer>

class QSocketNotifier;
class QAbstractEventDispatcher;

namespace qv::qt {

class EventLoopGlue : public QObject {
  Q_OBJECT

 public:
  // Install one on the GUI thread after the QApplication exists; it serves the thread's
  // window system until it is destroyed.
  explicit EventLoopGlue(QObject* parent = nullptr);
  ~EventLoopGlue() override;
  EventLoopGlue(const EventLoopGlue&) = delete;
  EventLoopGlue& operator=(const EventLoopGlue&) = delete;

  // Delivers every set-text waiting for this thread; answers how many were delivered.
  static int drain();

 private:
  QSocketNotifier* notifier_ = nullptr;
  QPointer<QAbstractEventDispatcher> dispatcher_;
};

}  // namespace qv::qt
