// Form1, the viewer's only form: a text box that shows the file handed to this copy, and the
// messaging control through which a later copy hands over its file and then leaves.
#pragma once

#include <memory>

#include <QPlainTextEdit>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "platform/com/result.h"
#include "platform/host/host_error.h"
#include "platform/qt/control_site.h"

namespace qv::viewer {

class Form1 final : public QWidget {
  Q_OBJECT

 public:
  // Builds the form and sites its control; the form's native window exists afterwards but
  // is not shown. Fails when the control cannot be created.
  static com::Result<std::unique_ptr<Form1>> create();
  ~Form1() override;

  // The Load handler: runs once, before the form is first shown. Shows the files named, each
  // in turn, or asks for one with the dialog when none is. Answers false when the form unloads
  // itself (the program then ends without ever showing it).
  bool Form_Load(const QStringList& files = {});

  QPlainTextEdit& Text1() { return *Text1_; }
  qt::ControlSite& Quorvane1() { return *Quorvane1_; }

 private:
  Form1();
  // Hands each path to the running copy, or shows it here once one did not get there; answers
  // whether the running copy took them all.
  bool handOverOrShow(const QStringList& paths);
  // Sends the quoted path to the running copy; answers whether that copy took it.
  bool handOver(const QString& quoted);
  // Files dropped on the window, loaded as one chosen with the dialog is.
  void showDropped(const QStringList& paths);
  void reportLoadError(const host::HostError& error);
  void Quorvane1_MessageReceived(const QString& MessageText);

  QPlainTextEdit* Text1_ = nullptr;
  std::unique_ptr<qt::ControlSite> Quorvane1_;
};

// The caption's date and time: the locale's short date and its time with seconds.
QString currentDateTimeText();

}  // namespace qv::viewer
