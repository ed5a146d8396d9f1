/*
 * Answers the standard options in two stages: first from the raw arguments, before an application
 * object exists, then through Qt's parser. Both stages end in acceptStandardOptions, so help,
 * version and error texts are the same either way.
 */
#include "platform/qt/command_line.h"

#include <cstdio>
#include <cstdlib>

#include <QCommandLineParser>
#include <QCoreApplication>

#include "platform/base/version.h"

namespace qv::qt {

void answerInformationOptions(int argc, char** argv, const QString& program,
                              const QString& description) {
  bool asked = false;
  for (int i = 1; i < argc; ++i) {
    const QByteArray word(argv[i]);
    asked = asked || word == "--help" || word == "-h" || word == "--help-all" ||
            word == "--version" || word == "-v";
  }
  if (!asked) {
    return;
  }
  QCoreApplication application(argc, argv);
  QCoreApplication::setApplicationName(program);
  // Help and version leave the process inside the call. Status 2 comes from a mix such as "--help
  // --bogus", which passes the scan above but fails to parse.
  std::exit(acceptStandardOptions(application, description) ? 0 : 2);
}

bool acceptStandardOptions(QCoreApplication& application, const QString& description) {
  QCoreApplication::setApplicationVersion(QString::fromUtf8(base::kVersion));
  QCommandLineParser parser;
  parser.setApplicationDescription(description);
  const QCommandLineOption help = parser.addHelpOption();
  const QCommandLineOption version = parser.addVersionOption();
  // parse only reports a failure, where process would exit by itself; the caller thus keeps
  // control of the exit status.
  if (!parser.parse(application.arguments())) {
    std::fprintf(stderr, "%s: %s (try --help)\n",
                 qUtf8Printable(QCoreApplication::applicationName()),
                 qUtf8Printable(parser.errorText()));
    return false;
  }
  if (parser.isSet(help)) {
    // showHelp and showVersion do not return; they end the process with status 0.
    parser.showHelp(0);
  }
  if (parser.isSet(version)) {
    parser.showVersion();
  }
  if (!parser.positionalArguments().isEmpty()) {
    std::fprintf(stderr, "%s: reads no file names from the command line; ignoring \"%s\"\n",
                 qUtf8Printable(QCoreApplication::applicationName()),
                 qUtf8Printable(parser.positionalArguments().join(QStringLiteral("\" \""))));
  }
  return true;
}

}  // namespace qv::qt
