// Solodoc's command line: --help, --version and the files to show. A file name is outside
// input and only ever names a file to read: after "--" no word is taken as an option, and a
// relative name is made absolute against the working folder of the copy that was given it,
// since the running copy that may load it has a working folder of its own.
#pragma once

#include <QString>
#include <QStringList>

namespace qv::viewer {

struct CommandLine {
  enum class Ask { Run, Help, HelpAll, Version, Fault };
  Ask ask = Ask::Run;
  QStringList files;  // absolute, in the order given
  QString fault;      // what was wrong, for stderr
};

// The words Qt may read for its own options (-display, -platform, ...): those before the
// first "--". Qt takes what it knows out of them, wherever it stands, so a file name given
// after "--" must never reach it.
int qtArgumentCount(int argc, char** argv);

// Reads the program's words, the program's name first. `workingFolder` empty means the copy's
// working folder is unknown (it was removed): then only absolute names can be read.
CommandLine readCommandLine(const QStringList& words, const QString& workingFolder);

// Prints the usage, options and description, with Qt's own options when asked, and leaves with
// status 0. Needs the application object, for the program's name.
[[noreturn]] void showHelp(bool withQtOptions);

// The name made absolute against the folder, kept as given otherwise: no "." or ".." is
// folded, since a folder on the way may be a link. Empty when the name is relative and the
// folder is unknown.
QString absoluteFileName(const QString& name, const QString& folder);

}  // namespace qv::viewer
