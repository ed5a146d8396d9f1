// A single-instance text editor: the first copy on the display opens the files named on its
// command line, one tab each; a later copy hands its files to the running one, which comes to
// the front, and exits.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QTabWidget>

#include <quorvane/qt/single_instance.h>

namespace {

void openFile(QTabWidget& tabs, const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    qWarning("editor: cannot open %s: %s", qUtf8Printable(path),
             qUtf8Printable(file.errorString()));
    return;
  }
  // Created without a parent; addTab hands the editor to the tab widget, which then owns it.
  auto* text = new QPlainTextEdit(QString::fromUtf8(file.readAll()));
  tabs.setCurrentIndex(tabs.addTab(text, QFileInfo(path).fileName()));
  tabs.setTabToolTip(tabs.currentIndex(), path);
  qInfo("editor: opened %s", qUtf8Printable(path));
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QStringList files = app.arguments().mid(1);
  quorvane::qt::SingleInstance instance(QStringLiteral("org.quorvane.examples.Editor"));
  if (!instance.ok()) {
    qWarning("editor: %s; this copy runs on its own", qUtf8Printable(instance.error()));
  }
  if (!instance.isPrimaryInstance()) {
    // The running copy resolves the names against this copy's working directory.
    const quorvane::SendStatus status = instance.sendArguments(files);
    if (status == quorvane::SendStatus::Delivered || status == quorvane::SendStatus::Accepted) {
      return 0;
    }
    qWarning("editor: the running copy did not take the files (%s); opening them here",
             quorvane::to_string(status));
  }

  QTabWidget tabs;
  tabs.setWindowTitle(QStringLiteral("Editor"));
  tabs.setTabsClosable(true);
  tabs.resize(640, 480);
  QObject::connect(&tabs, &QTabWidget::tabCloseRequested,
                   [&](int index) { delete tabs.widget(index); });
  QObject::connect(&instance, &quorvane::qt::SingleInstance::argumentsReceived,
                   [&](const QStringList& arguments, const QString& workingDirectory) {
                     const QDir from(workingDirectory);
                     for (const QString& file : arguments) {
                       openFile(tabs, QFileInfo(from, file).absoluteFilePath());
                     }
                     // To the front with the focus, as the launch of the copy that sent
                     // the files asked (minimised or behind other windows as it may be).
                     if (!instance.raise(&tabs)) {
                       qWarning("editor: cannot bring the window to the front");
                     }
                   });
  for (const QString& file : files) {
    openFile(tabs, QFileInfo(file).absoluteFilePath());
  }
  tabs.show();
  return app.exec();
}
