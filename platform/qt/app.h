// The application object of a Qt program on the run time: the folder that holds the program,
// its title, and the previous-instance flag.
#pragma once

#include <QString>

namespace qv::qt {

class App {
 public:
  // Claims the program's name on the desktop and remembers whether another copy held it
  // already. Call once, after the QApplication exists and before any form loads; later calls
  // keep the first answer.
  static void start(const QString& program, const QString& title = {});

  // The folder that holds the program file, without a trailing separator.
  static QString Path();
  // The title message boxes carry when they have none of their own; the program's name
  // unless start was given another.
  static QString Title();
  // True when another copy of this program was already running at start, and no takeOver
  // came since.
  static bool PrevInstance();
  // Makes this copy the one copy of its program in place of a previous one that did not
  // answer (stopped, hung or gone): for a copy that does its work itself after its hand-over
  // failed, so that later copies hand theirs to it.
  static void takeOver();

  // For tests that start more than one program in a process: forgets the first start, so
  // that the next start claims again.
  static void reset();
};

}  // namespace qv::qt
