/*
 * Shows message, input and file dialogs through a replaceable Dialogs object. Callers reach the
 * current one through dialogs(), which starts out as the Qt implementation, and installDialogs
 * swaps in another. Boxes and input prompts given no title take the application's.
 */
#include "platform/qt/dialogs.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

#include "platform/qt/app.h"

namespace qv::qt {
namespace {

// Returns a reference to the owning pointer itself, so that installDialogs can swap its content.
// The default is built on first use.
std::unique_ptr<Dialogs>& installed() {
  static std::unique_ptr<Dialogs> current = std::make_unique<QtDialogs>();
  return current;
}

QMessageBox::Icon qtIcon(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::Critical:
      return QMessageBox::Critical;
    case MessageIcon::Question:
      return QMessageBox::Question;
    case MessageIcon::Exclamation:
      return QMessageBox::Warning;
    case MessageIcon::Information:
      return QMessageBox::Information;
    case MessageIcon::None:
      break;
  }
  return QMessageBox::NoIcon;
}

QString titleOr(const QString& title) {
  return title.isEmpty() ? App::Title() : title;
}

// A box's text keeps the CR LF its caller wrote; Qt breaks lines at the LF alone.
QString shownText(const QString& text) {
  QString lines = text;
  return lines.replace(QLatin1String("\r\n"), QLatin1String("\n"));
}

}  // namespace

void QtDialogs::messageBox(QWidget* parent, const QString& text, MessageIcon icon,
                           const QString& title) {
  QMessageBox box(qtIcon(icon), titleOr(title), shownText(text), QMessageBox::Ok, parent);
  // exec runs a nested event loop, so other events of the thread are handled before this returns.
  box.exec();
}

void QtDialogs::messageBoxNoWait(QWidget* parent, const QString& text, MessageIcon icon,
                                 const QString& title) {
  // Allocated on the heap because show returns at once and the box must outlive this call. Closing
  // it deletes it, as does destroying its parent.
  auto* box =
      new QMessageBox(qtIcon(icon), titleOr(title), shownText(text), QMessageBox::Ok, parent);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setModal(false);
  box->show();
}

std::optional<QString> QtDialogs::inputBox(QWidget* parent, const QString& prompt,
                                           const QString& title, const QString& defaultText) {
  bool accepted = false;
  QString answer = QInputDialog::getText(parent, titleOr(title), prompt, QLineEdit::Normal,
                                         defaultText, &accepted);
  // Cancel gives no value, whereas accepting an empty field gives an empty string; callers can
  // tell the two apart.
  if (!accepted) {
    return std::nullopt;
  }
  return answer;
}

std::optional<QString> QtDialogs::openFile(QWidget* parent, const OpenFileRequest& request) {
  QFileDialog dialog(parent);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  // AnyFile also accepts a name that does not exist, so the caller must be ready for a path it
  // cannot open.
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setDirectory(request.initialFolder);
  // Qt reads the pattern from the parentheses of a filter's description.
  QString filter = request.filterDescription;
  // The description "Text files" with the pattern "*.txt" becomes "Text files (*.txt)"; one that
  // already holds "(*.txt)" is left alone, so the pattern is not shown twice.
  if (!request.filterPattern.isEmpty() && !filter.contains('(' + request.filterPattern + ')')) {
    filter += " (" + request.filterPattern + ')';
  }
  if (!filter.isEmpty()) {
    dialog.setNameFilter(filter);
  }
  if (dialog.exec() != QDialog::Accepted) {
    return std::nullopt;
  }
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty()) {
    // Accepted without a file: an empty string, as distinct from the missing value that stands for
    // Cancel.
    return QString();
  }
  return chosen.front();
}

Dialogs& dialogs() {
  return *installed();
}

// Returns the former object, which the caller can pass back later to restore it; null installs a
// new QtDialogs, so dialogs() has an object to refer to. A reference taken from dialogs() earlier
// stays valid only as long as the returned pointer is kept.
std::unique_ptr<Dialogs> installDialogs(std::unique_ptr<Dialogs> replacement) {
  if (replacement == nullptr) {
    replacement = std::make_unique<QtDialogs>();
  }
  std::swap(installed(), replacement);
  return replacement;
}

}  // namespace qv::qt
