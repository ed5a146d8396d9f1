// Solodoc: asks for a text file at start and shows it, or hands it to the copy that is
// already running and leaves without showing a window.
#include <cstdio>
#include <exception>

#include <QApplication>

#include "platform/qt/app.h"
#include "platform/qt/command_line.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/event_loop.h"
#include "viewer/form1.h"

int main(int argc, char** argv) {
  const QString description = QStringLiteral(
      "Shows a text file, asked for with a dialog. A copy started "
      "while another runs hands its file to that copy.");
  qv::qt::answerInformationOptions(argc, argv, QStringLiteral("Solodoc"), description);
  QApplication application(argc, argv);
  QApplication::setApplicationName("Solodoc");
  if (!qv::qt::acceptStandardOptions(application, description)) {
    return 2;
  }
  try {
    qv::qt::App::start("Solodoc");
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  qv::qt::EventLoopGlue glue;

  auto form = qv::viewer::Form1::create();
  if (!form) {
    std::fprintf(stderr, "Solodoc: %s\n", form.error().message.c_str());
    qv::qt::dialogs().messageBox(nullptr, QString::fromStdString(form.error().message),
                                 qv::qt::MessageIcon::Critical);
    return 1;
  }
  if (!(*form)->Form_Load()) {
    return 0;
  }
  (*form)->show();
  return application.exec();
}
