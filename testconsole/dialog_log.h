// A set of dialogs that writes one line to standard output for each dialog before it opens,
// then lets the dialogs it wraps ask the user. Tests that drive the program from outside read
// these lines, since a box's text is not visible through the window system.
#pragma once

#include <memory>

#include "platform/qt/dialogs.h"

namespace qv::testconsole {

// The environment variable that turns the log on when set to a non-empty value.
inline constexpr char kDialogLogVariable[] = "QUORVANETEST_LOG_DIALOGS";

// One line per dialog, fields separated by TAB: "messageBox", the icon, the title and the
// text; or "inputBox", the title and the prompt. In the title and the text a backslash, CR,
// LF and TAB are written \\, \r, \n and \t.
class DialogLog final : public qt::Dialogs {
 public:
  explicit DialogLog(std::unique_ptr<qt::Dialogs> wrapped) : wrapped_(std::move(wrapped)) {}

  void messageBox(QWidget* parent, const QString& text, qt::MessageIcon icon,
                  const QString& title) override;
  void messageBoxNoWait(QWidget* parent, const QString& text, qt::MessageIcon icon,
                        const QString& title) override;
  std::optional<QString> inputBox(QWidget* parent, const QString& prompt, const QString& title,
                                  const QString& defaultText) override;
  std::optional<QString> openFile(QWidget* parent, const qt::OpenFileRequest& request) override;

 private:
  std::unique_ptr<qt::Dialogs> wrapped_;
};

// Escapes a field as the log writes it.
QString escapeLogField(const QString& text);

// Wraps the installed dialogs in a DialogLog when the environment asks for it.
void installDialogLogFromEnvironment();

}  // namespace qv::testconsole
