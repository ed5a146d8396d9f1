// drag_source FILE: a window from which a press drags FILE as a file URL, as a file manager
// does. It prints "ready" once its window is up, "accepted" when a window under the pointer
// takes the drag, and at the end of the drag the action it ended with ("copy", "none"...).
// It stays until it is ended: the target asks it for the dragged data after the drop.
#include <cstdio>

#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <QWidget>

namespace {

const char* nameOf(Qt::DropAction action) {
  switch (action) {
    case Qt::CopyAction:
      return "copy";
    case Qt::MoveAction:
      return "move";
    case Qt::LinkAction:
      return "link";
    default:
      return "none";
  }
}

class Source final : public QWidget {
 public:
  explicit Source(QString path) : path_(std::move(path)) {
    setWindowTitle("drag source");
    setFixedSize(120, 120);
  }

 protected:
  void mousePressEvent(QMouseEvent* /*event*/) override {
    auto* data = new QMimeData();
    data->setUrls({QUrl::fromLocalFile(path_)});
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    connect(drag, &QDrag::actionChanged, this, [](Qt::DropAction action) {
      if (action != Qt::IgnoreAction) {
        std::printf("accepted\n");
        std::fflush(stdout);
      }
    });
    const Qt::DropAction ended = drag->exec(Qt::CopyAction);
    std::printf("%s\n", nameOf(ended));
    std::fflush(stdout);
  }

 private:
  QString path_;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: drag_source FILE\n");
    return 2;
  }
  Source source(QString::fromLocal8Bit(argv[1]));
  source.move(600, 500);
  source.show();
  QTimer::singleShot(0, &source, [] {
    std::printf("ready\n");
    std::fflush(stdout);
  });
  return application.exec();
}
