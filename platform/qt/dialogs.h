// The dialogs a form asks its user with: message box, input box and open-file dialog. Forms
// reach them through dialogs(); a program gets Qt's, and a test installs a scripted set that
// answers without a person.
#pragma once

#include <memory>
#include <optional>

#include <QString>

class QWidget;

namespace qv::qt {

enum class MessageIcon { None, Critical, Question, Exclamation, Information };

struct OpenFileRequest {
  QString initialFolder;
  // One entry: a description and its pattern, such as "Text Files (*.txt)" and "*.txt".
  QString filterDescription;
  QString filterPattern;
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;

  // A modal box with only an OK button; an empty title means the program's title.
  virtual void messageBox(QWidget* parent, const QString& text, MessageIcon icon,
                          const QString& title = {}) = 0;
  // The same box without waiting for the user: for reports from a handler that a peer waits
  // on, which a nested modal loop would hold up.
  // Sets without one of their own wait.
  virtual void messageBoxNoWait(QWidget* parent, const QString& text, MessageIcon icon,
                                const QString& title = {}) {
    messageBox(parent, text, icon, title);
  }
  // The text the user confirmed, or nothing when the box was cancelled.
  virtual std::optional<QString> inputBox(QWidget* parent, const QString& prompt,
                                          const QString& title = {},
                                          const QString& defaultText = {}) = 0;
  // The full path the user chose, or nothing when the dialog was cancelled. A name that does
  // not exist may be chosen; the caller finds out when it opens it.
  virtual std::optional<QString> openFile(QWidget* parent, const OpenFileRequest& request) = 0;
};

// Qt's own message box, input dialog and its non-native file dialog (a desktop portal may be
// missing, and the widget dialog can be driven by a person's keys under any X server).
class QtDialogs final : public Dialogs {
 public:
  void messageBox(QWidget* parent, const QString& text, MessageIcon icon,
                  const QString& title) override;
  void messageBoxNoWait(QWidget* parent, const QString& text, MessageIcon icon,
                        const QString& title) override;
  std::optional<QString> inputBox(QWidget* parent, const QString& prompt, const QString& title,
                                  const QString& defaultText) override;
  std::optional<QString> openFile(QWidget* parent, const OpenFileRequest& request) override;
};

// The dialogs of this program; Qt's unless another set was installed.
Dialogs& dialogs();
// Installs a set of dialogs (null restores Qt's) and answers the one it replaces.
std::unique_ptr<Dialogs> installDialogs(std::unique_ptr<Dialogs> replacement);

}  // namespace qv::qt
