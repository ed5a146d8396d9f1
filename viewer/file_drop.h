// Files dropped on a window: a drag that carries local file URLs is taken wherever it lands on
// the window, the text box included, which would otherwise paste the URLs in as text. Any
// other drag goes where it went before.
#pragma once

#include <functional>

#include <QObject>
#include <QStringList>

class QMimeData;
class QWidget;

namespace qv::viewer {

class FileDrop final : public QObject {
 public:
  using Open = std::function<void(const QStringList& paths)>;

  // Takes drops on the window, whose parts that take drags of their own are watched too.
  FileDrop(QWidget* window, Open open);
  void watch(QWidget* part);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  Open open_;
};

// The paths of the dragged file URLs that name this machine's files, in order. A URL with
// another host names a file elsewhere; its path here would be a different file.
QStringList localFiles(const QMimeData& data);

}  // namespace qv::viewer
