/*
 * Filters the drag events of the window and of the parts passed to watch, before those widgets see
 * them. localFiles decides both whether a drag is taken and, on the drop, which paths go to open_.
 * Events not taken here go on to the base filter, so the widget handles them as usual.
 */
#include "viewer/file_drop.h"

#include <QDropEvent>
#include <QMimeData>
#include <QSysInfo>
#include <QUrl>
#include <QWidget>

namespace qv::viewer {

QStringList localFiles(const QMimeData& data) {
  QStringList paths;
  if (!data.hasUrls()) {
    return paths;
  }
  for (const QUrl& url : data.urls()) {
    if (url.scheme() != QLatin1String("file")) {
      continue;
    }
    const QString host = url.host();
    if (!host.isEmpty() && host != QLatin1String("localhost") &&
        host.compare(QSysInfo::machineHostName(), Qt::CaseInsensitive) != 0) {
      continue;
    }
    const QString path = url.path(QUrl::FullyDecoded);
    if (path.startsWith('/')) {
      paths.push_back(path);
    }
  }
  return paths;
}

FileDrop::FileDrop(QWidget* window, Open open) : QObject(window), open_(std::move(open)) {
  window->setAcceptDrops(true);
  watch(window);
}

void FileDrop::watch(QWidget* part) {
  part->installEventFilter(this);
}

bool FileDrop::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      // Enter and move events both derive from QDropEvent, so one cast serves the two.
      auto* drag = static_cast<QDropEvent*>(event);
      if (drag->mimeData() == nullptr || localFiles(*drag->mimeData()).isEmpty() ||
          !(drag->possibleActions() & Qt::CopyAction)) {
        return QObject::eventFilter(watched, event);
      }
      drag->setDropAction(Qt::CopyAction);
      drag->accept();
      return true;
    }
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      const QStringList paths =
          drop->mimeData() != nullptr ? localFiles(*drop->mimeData()) : QStringList();
      if (paths.isEmpty()) {
        return QObject::eventFilter(watched, event);
      }
      // Copy is set whatever the drag proposed: told of a move, the source could delete its file
      // after the drop.
      drop->setDropAction(Qt::CopyAction);
      drop->accept();
      open_(paths);
      return true;
    }
    default:
      return QObject::eventFilter(watched, event);
  }
}

}  // namespace qv::viewer
