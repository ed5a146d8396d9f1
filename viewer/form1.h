// Form1, the viewer's only form: a text box that shows the file handed to this copy, and the
// messaging control through which a later copy hands over its file and then leaves.
#pragma once

#include <memory>

#include <QPlainTextEdit>
#include <QString>
#include <QWidget>

#include "platform/com/result.h"
#include "platform/qt/control_site.h"

namespace qv::viewer {

class Form1 final : public QWidget {
  Q_OBJECT

 public:
  // Builds the form and sites its control; the form's native window exists afterwards but
  // is not shown. Fails when the control cannot be created.
  static com::Result<std::unique_ptr<Form1>> create();
  ~Form1() override;

  // The Load handler: runs once, before the form is first shown. Answers false when the form
  // unloads itself (the program then ends without ever showing it).
  bool Form_Load();

  QPlainTextEdit& Text1() { return *Text1_; }
  qt::ControlSite& Quorvane1() { return *Quorvane1_; }

 private:
  Form1();
  // Sends the quoted path to the running copy; answers whether that copy took it.
  bool handOver(const QString& quoted);
  void Quorvane1_MessageReceived(const QString& MessageText);

  QPlainTextEdit* Text1_ = nullptr;
  std::unique_ptr<qt::ControlSite> Quorvane1_;
};

// The caption's date and time: the locale's short date and its time with seconds.
QString currentDateTimeText();

}  // namespace qv::viewer
