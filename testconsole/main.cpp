// QuorvaneTest: the test console, one form with two Quorvane controls that address each
// other, for trying out the control by hand.
#include <cstdio>
#include <exception>

#include <QApplication>

#include "platform/qt/app.h"
#include "platform/qt/command_line.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/event_loop.h"
#include "testconsole/dialog_log.h"
#include "testconsole/frm_quorvane_test.h"

int main(int argc, char** argv) {
  const QString description = QStringLiteral(
      "The test console: two Quorvane controls that address each "
      "other, every member driven by hand.");
  qv::qt::answerInformationOptions(argc, argv, QStringLiteral("QuorvaneTest"), description);
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("QuorvaneTest"));
  if (!qv::qt::acceptStandardOptions(application, description)) {
    return 2;
  }
  try {
    qv::qt::App::start(QStringLiteral("QuorvaneTest"));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "QuorvaneTest: %s\n", error.what());
    return 1;
  }
  qv::qt::EventLoopGlue glue;
  qv::testconsole::installDialogLogFromEnvironment();

  auto form = qv::testconsole::frmQuorvaneTest::create();
  if (!form) {
    const QString message = QString::fromStdString(form.error().message);
    std::fprintf(stderr, "QuorvaneTest: %s\n", message.toUtf8().constData());
    qv::qt::dialogs().messageBox(nullptr, message, qv::qt::MessageIcon::Critical);
    return 1;
  }
  (*form)->show();
  const int status = QApplication::exec();
  // The controls close while the desktop connection is still up.
  form->reset();
  return status;
}
