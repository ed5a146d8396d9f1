/*
 * Turns the program's words into a CommandLine without printing or leaving; only showHelp does
 * that. Requests outrank errors: help, help-all and version are looked for before a parse fault is
 * reported, and file names are read last. The first name that cannot be made absolute ends the
 * reading with a fault, so a caller has to look at ask before it uses files.
 */
#include "viewer/command_line.h"

#include <cstdlib>

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>

namespace qv::viewer {
namespace {

struct Options {
  // Declared first because members are built in this order, and both options come from calls on
  // the parser.
  QCommandLineParser parser;
  QCommandLineOption help;
  QCommandLineOption version;

  Options() : help(parser.addHelpOption()), version(parser.addVersionOption()) {
    // "-reverse" is one unknown word, not -r -e -v...: a word with one dash never asks for
    // the version by accident.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(QStringLiteral(
        "Shows a text file: each FILE named, in turn, or else one chosen with a dialog. A copy "
        "started while another runs hands its files to that copy and leaves."));
    parser.addPositionalArgument(
        QStringLiteral("FILE"),
        QStringLiteral("A text file to show; put \"--\" before names that start with \"-\"."),
        QStringLiteral("[--] [FILE...]"));
  }
};

}  // namespace

// For "Solodoc -platform x -- -a.txt" the answer is 3: Qt is given the first three words, and "--"
// itself stays out.
int qtArgumentCount(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (QByteArray(argv[i]) == "--") {
      return i;
    }
  }
  return argc;
}

QString absoluteFileName(const QString& name, const QString& folder) {
  if (QDir::isAbsolutePath(name)) {
    return name;
  }
  if (folder.isEmpty()) {
    return {};
  }
  // The folder "/" already ends with its slash, so "a.txt" becomes "/a.txt" there, and
  // "/tmp/a.txt" in "/tmp".
  return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

CommandLine readCommandLine(const QStringList& words, const QString& workingFolder) {
  Options options;
  const bool parsed = options.parser.parse(words);
  CommandLine line;
  if (options.parser.isSet(options.help)) {
    line.ask = CommandLine::Ask::Help;
    return line;
  }
  // Qt's own --help-all, beside --help: the same with the options Qt reads.
  if (options.parser.isSet(QStringLiteral("help-all"))) {
    line.ask = CommandLine::Ask::HelpAll;
    return line;
  }
  if (options.parser.isSet(options.version)) {
    line.ask = CommandLine::Ask::Version;
    return line;
  }
  if (!parsed) {
    line.ask = CommandLine::Ask::Fault;
    QString error = options.parser.errorText();
    if (error.endsWith('.')) {
      error.chop(1);
    }
    line.fault = error + "; a file whose name starts with \"-\" goes after \"--\" (try --help)";
    return line;
  }
  for (const QString& name : options.parser.positionalArguments()) {
    // Caught before absoluteFileName, which would turn an empty name into the folder itself.
    if (name.isEmpty()) {
      line.ask = CommandLine::Ask::Fault;
      line.fault = QStringLiteral("an empty file name was given");
      return line;
    }
    const QString absolute = absoluteFileName(name, workingFolder);
    if (absolute.isEmpty()) {
      line.ask = CommandLine::Ask::Fault;
      line.fault = "cannot tell which file \"" + name +
                   "\" is: the working folder is gone; name it by its full path";
      return line;
    }
    line.files.push_back(absolute);
  }
  return line;
}

void showHelp(bool withQtOptions) {
  Options options;
  // process() prints the help and leaves by itself. It gets a list made here, not the program's
  // real words, so a bad option among those cannot turn the help into an error.
  options.parser.process(
      QStringList{QCoreApplication::arguments().value(0, QCoreApplication::applicationName()),
                  withQtOptions ? QStringLiteral("--help-all") : QStringLiteral("--help")});
  std::exit(0);
}

}  // namespace qv::viewer
