// The command line of a program that takes none: --help and --version are answered (and the
// program leaves), and anything else is said to be ignored, since the program asks for what
// it needs in its own windows.
#pragma once

#include <QString>

class QCoreApplication;

namespace qv::qt {

// Before the application object exists: answers --help and --version, which need no display,
// on a core application of its own and leaves the process. Does nothing otherwise.
void answerInformationOptions(int argc, char** argv, const QString& program,
                              const QString& description);

// Sets the application's version to the package's. Answers false for an option the program
// does not know (after saying so on stderr); the caller then leaves with status 2.
bool acceptStandardOptions(QCoreApplication& application, const QString& description);

}  // namespace qv::qt
