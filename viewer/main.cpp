// Solodoc [FILE...]: shows the files named, or asks for one with a dialog, or hands them to
// the copy that is already running and leaves without showing a window.
#include <cstdio>
#include <exception>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringList>

#include "platform/base/version.h"
#include "platform/qt/app.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/event_loop.h"
#include "viewer/command_line.h"
#include "viewer/form1.h"

namespace {

QStringList wordsOf(int from, int to, char** argv) {
  QStringList words;
  for (int i = from; i < to; ++i) {
    words.push_back(QFile::decodeName(argv[i]));
  }
  return words;
}

}  // namespace

int main(int argc, char** argv) {
  using qv::viewer::CommandLine;
  const QString program = QStringLiteral("Solodoc");
  int qtArgc = qv::viewer::qtArgumentCount(argc, argv);

  // --help and --version need no display, so they are answered before Qt opens one.
  const CommandLine asked = qv::viewer::readCommandLine(wordsOf(0, argc, argv), QString());
  if (asked.ask == CommandLine::Ask::Help || asked.ask == CommandLine::Ask::HelpAll) {
    const QCoreApplication core(qtArgc, argv);
    QCoreApplication::setApplicationName(program);
    qv::viewer::showHelp(asked.ask == CommandLine::Ask::HelpAll);
  }
  if (asked.ask == CommandLine::Ask::Version) {
    std::printf("%s %s\n", qUtf8Printable(program), qv::base::kVersion);
    return 0;
  }

  QApplication application(qtArgc, argv);
  QApplication::setApplicationName(program);
  QApplication::setApplicationVersion(QString::fromUtf8(qv::base::kVersion));
  // What Qt left of the words before "--", then "--" and the file names after it, untouched.
  const CommandLine line = qv::viewer::readCommandLine(
      QApplication::arguments() + wordsOf(qtArgc, argc, argv), QDir::currentPath());
  if (line.ask == CommandLine::Ask::Fault) {
    std::fprintf(stderr, "Solodoc: %s\n", qUtf8Printable(line.fault));
    return 2;
  }
  try {
    qv::qt::App::start(program);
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
  if (!(*form)->Form_Load(line.files)) {
    return 0;
  }
  (*form)->show();
  return application.exec();
}
