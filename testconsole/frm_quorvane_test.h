// frmQuorvaneTest, the one form of QuorvaneTest: two Quorvane controls that address each
// other, the controls that drive Quorvane1 by hand, and the caption as the status line of
// whatever either control receives.
#pragma once

#include <memory>

#include <QString>
#include <QWidget>

#include "platform/com/result.h"
#include "platform/host/host_error.h"
#include "platform/host/property_bag.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace qv::qt {
class ControlSite;
}

namespace qv::testconsole {

// Form geometry is stored in twips; the form is laid out at this many twips per pixel.
inline constexpr int kTwipsPerPixel = 15;

class frmQuorvaneTest : public QWidget {
  Q_OBJECT

 public:
  // Builds the form, hosts both controls and runs Load. Fails with the component layer's
  // message when the control cannot be created (for one, when it is not registered).
  static com::Result<std::unique_ptr<frmQuorvaneTest>> create();
  ~frmQuorvaneTest() override;

  qt::ControlSite& Quorvane1() const { return *Quorvane1_; }
  qt::ControlSite& Quorvane2() const { return *Quorvane2_; }
  // The guard of the combo box's Click handler; clear whenever no Click is under way.
  bool clickGuard() const { return mbInClick; }

  // The caption as the form was asked to show it; the native title shows the same text.
  QString caption() const { return mstrCaption; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  frmQuorvaneTest();
  com::Status hostControls();
  void connectHandlers();

  void Form_Load();
  void Quorvane1_MessageReceived(const QString& MessageText);
  void Quorvane2_MessageReceived(const QString& MessageText);
  void Quorvane1_ACKRequested(const QString& Requestor);
  void Quorvane2_ACKRequested(const QString& Requestor);
  void cmdAck_Click();
  void cmdCollect_Click();
  void cmdSendAString_Click();
  void txtCmdString_KeyPress(int& KeyAscii);
  void txtLocalWindow_Change();
  void txtTargetWindow_Change();
  void cboSendString_Click();

  void setCaption(const QString& text);
  // Selects an item the way code does on this form: the combo's Click follows at once.
  void setListIndex(int index);
  // Adds an item at its sorted place and answers the index it got.
  int addSorted(const QString& item);
  // An error that no handler traps ends up with the run time, which reports it.
  void reportUntrapped(const host::HostError& error);
  template <class Handler>
  void run(Handler&& handler);

  QPushButton* cmdCollect = nullptr;
  QGroupBox* fraMisc[4] = {};
  QLabel* lblNotes[4] = {};
  QLineEdit* txtLocalWindow = nullptr;
  QLineEdit* txtTargetWindow = nullptr;
  QComboBox* cboSendString = nullptr;
  QLineEdit* txtCmdString = nullptr;
  QPushButton* cmdAck = nullptr;
  QPushButton* cmdSendAString = nullptr;

  // The settings the saved form holds for each control.
  host::PropertyBag Quorvane1Bag;
  host::PropertyBag Quorvane2Bag;
  std::unique_ptr<qt::ControlSite> Quorvane1_;
  std::unique_ptr<qt::ControlSite> Quorvane2_;

  QString mstrCaption;
  bool mbInClick = false;
};

}  // namespace qv::testconsole
