/*
 * Wraps a set of dialogs so that message and input boxes leave a line on standard output before
 * they open. Each logged call builds its line from escaped fields, writes and flushes it, then
 * passes the unchanged arguments to the wrapped dialogs and hands back their result. File dialogs
 * pass through without a line. The wrapper takes over whichever dialogs are installed when the
 * environment is read, so those must be installed first.
 */
#include "testconsole/dialog_log.h"

#include <cstdio>
#include <cstdlib>

#include "platform/qt/app.h"

namespace qv::testconsole {
namespace {

const char* iconName(qt::MessageIcon icon) {
  switch (icon) {
    case qt::MessageIcon::Critical:
      return "critical";
    case qt::MessageIcon::Question:
      return "question";
    case qt::MessageIcon::Exclamation:
      return "exclamation";
    case qt::MessageIcon::Information:
      return "information";
    case qt::MessageIcon::None:
      break;
  }
  return "none";
}

// Adds the only raw line break, so free text must come through escapeLogField first.
void writeLine(const QString& line) {
  // Flushed at once: the reader waits for the line while the box is still open.
  std::fputs((line + '\n').toUtf8().constData(), stdout);
  std::fflush(stdout);
}

// An empty title is logged as the application's title, while the wrapped dialogs still receive it
// empty.
QString titleOr(const QString& title) {
  return title.isEmpty() ? qt::App::Title() : title;
}

void logMessageBox(const QString& text, qt::MessageIcon icon, const QString& title) {
  writeLine(QStringLiteral("messageBox\t") + QString::fromLatin1(iconName(icon)) + '\t' +
            escapeLogField(titleOr(title)) + '\t' + escapeLogField(text));
}

}  // namespace

// One pass over the text, so backslashes added here are not escaped again: a backslash followed by
// n becomes two backslashes and n, distinct from an escaped LF.
QString escapeLogField(const QString& text) {
  QString escaped;
  escaped.reserve(text.size());
  for (const QChar c : text) {
    switch (c.unicode()) {
      case '\\':
        escaped += QStringLiteral("\\\\");
        break;
      case '\r':
        escaped += QStringLiteral("\\r");
        break;
      case '\n':
        escaped += QStringLiteral("\\n");
        break;
      case '\t':
        escaped += QStringLiteral("\\t");
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

void DialogLog::messageBox(QWidget* parent, const QString& text, qt::MessageIcon icon,
                           const QString& title) {
  logMessageBox(text, icon, title);
  wrapped_->messageBox(parent, text, icon, title);
}

void DialogLog::messageBoxNoWait(QWidget* parent, const QString& text, qt::MessageIcon icon,
                                 const QString& title) {
  logMessageBox(text, icon, title);
  wrapped_->messageBoxNoWait(parent, text, icon, title);
}

// The user's answer and the default text are not logged.
std::optional<QString> DialogLog::inputBox(QWidget* parent, const QString& prompt,
                                           const QString& title, const QString& defaultText) {
  writeLine(QStringLiteral("inputBox\t") + escapeLogField(titleOr(title)) + '\t' +
            escapeLogField(prompt));
  return wrapped_->inputBox(parent, prompt, title, defaultText);
}

std::optional<QString> DialogLog::openFile(QWidget* parent, const qt::OpenFileRequest& request) {
  return wrapped_->openFile(parent, request);
}

void installDialogLogFromEnvironment() {
  const char* wanted = std::getenv(kDialogLogVariable);
  if (wanted == nullptr || *wanted == '\0') {
    return;
  }
  // Taken out first because the wrapper must own the current dialogs before it can replace them.
  std::unique_ptr<qt::Dialogs> current = qt::installDialogs(nullptr);
  qt::installDialogs(std::make_unique<DialogLog>(std::move(current)));
}

}  // namespace qv::testconsole
