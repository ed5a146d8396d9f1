// solodoc-window-shot WINDOW FILE.png: writes what the X window WINDOW shows as a PNG file, for
// the demo's screenshot of the viewer; Qt reads the window from the server as it is drawn.
#include <cstdio>
#include <cstdlib>

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: solodoc-window-shot WINDOW FILE.png\n");
    return 2;
  }
  QGuiApplication application(argc, argv);
  char* end = nullptr;
  const unsigned long window = std::strtoul(argv[1], &end, 0);
  if (end == argv[1] || *end != '\0' || window == 0) {
    std::fprintf(stderr, "solodoc-window-shot: \"%s\" is no window id\n", argv[1]);
    return 2;
  }
  const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(static_cast<WId>(window));
  if (shot.isNull() || !shot.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
    std::fprintf(stderr, "solodoc-window-shot: cannot write window %s to %s\n", argv[1], argv[2]);
    return 1;
  }
  return 0;
}
