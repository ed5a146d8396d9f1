/*
 * Puts two hosted Quorvane controls on a fixed-size form and turns clicks, typing and control
 * events into late-bound member calls and caption changes. The create method is the way in: it
 * builds the widgets, hosts the controls, connects the handlers and last runs Form_Load, whose
 * text changes already travel over those connections. What the user does goes through run, which
 * shows a HostError in a dialog, while control events go straight to handlers that set the
 * caption. The hand-driven actions address Quorvane1; Quorvane2 is there as the other end and to
 * report what reaches it.
 */
#include "testconsole/frm_quorvane_test.h"

#include <string>
#include <vector>

#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "control/quorvane_contract.h"
#include "platform/com/dispatch.h"
#include "platform/host/host_error.h"
#include "platform/qt/app.h"
#include "platform/qt/control_site.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/late_bound.h"

namespace qv::testconsole {
namespace {

using qt::callMember;
using qt::fromUtf16;
using qt::getMember;
using qt::toUtf16;

namespace contract = control::contract;
namespace id = contract::quorvane_id;
namespace record_id = contract::window_id_id;
namespace event_id = contract::event_id;

// The run time's collection answers Count as a property and Item as its default method.
constexpr com::DispId kCollectionItem = com::DISPID_VALUE;
constexpr com::DispId kCollectionCount = 1;

// The character code of carriage return; eventFilter passes it for the main Return key and for the
// keypad's Enter alike.
constexpr int kEnter = 13;

// This entry is a request for input, not a text to send: cboSendString_Click compares the picked
// text with it and opens an input box on a match.
const QString kUserDefined = QStringLiteral("User Defined");

// Integer division drops part pixels, but the measures used below are multiples of 15, so nothing
// is lost: 6195 twips become 413 pixels.
QRect twips(int left, int top, int width, int height) {
  return QRect(left / kTwipsPerPixel, top / kTwipsPerPixel, width / kTwipsPerPixel,
               height / kTwipsPerPixel);
}

// A value that has no text reads as an empty string, so a report line is still written for it.
QString asText(const com::Variant& value) {
  return fromUtf16(value.asString().value_or(std::u16string()));
}

// A value that has no integer reads as 0; as a collection count that means no pass through the
// loop in cmdCollect_Click.
int32_t asNumber(const com::Variant& value) {
  return value.asInt().value_or(0);
}

}  // namespace

// Makes widgets and saved settings only. The sites are still null here and no signal is connected
// yet, so the texts and selections set below reach no control.
frmQuorvaneTest::frmQuorvaneTest() {
  setObjectName(QStringLiteral("frmQuorvaneTest"));
  // Qt replaces the native window when flags change after it exists, so they are set first:
  // a fixed single border with a close button and no minimise or maximise.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  // The stored size is taken as the client area, so that Ack All at the bottom stays inside
  // it whatever frame the window manager adds. The stored position is not used.
  setFixedSize(twips(0, 0, 7005, 6795).size());
  // Stands until Form_Load replaces it at the end of create.
  setCaption(QStringLiteral("Quorvane Test (This caption is changed = String Recvd)"));

  cmdCollect = new QPushButton(QStringLiteral("Ack All"), this);
  cmdCollect->setObjectName(QStringLiteral("cmdCollect"));
  cmdCollect->setGeometry(twips(4560, 6195, 1935, 450));

  // Frames and notes are created without a parent, so nothing owns them until the setParent calls
  // below hand each to the form or to a frame.
  for (int index = 0; index < 4; ++index) {
    fraMisc[index] = new QGroupBox();
    fraMisc[index]->setObjectName(QStringLiteral("fraMisc(%1)").arg(index));
    lblNotes[index] = new QLabel();
    lblNotes[index]->setObjectName(QStringLiteral("lblNotes(%1)").arg(index));
    lblNotes[index]->setWordWrap(true);
    lblNotes[index]->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  }
  // The notes take three or four lines of a 9 pt desktop font where the form was drawn for a
  // smaller one: they are taller than drawn, and the frames below them a little higher and
  // taller, within the same form.
  QGroupBox* outer = fraMisc[3];
  // The outer frame holds everything but Ack All, so positions inside it count from its corner and
  // those in an inner frame from that frame's corner.
  outer->setParent(this);
  outer->setGeometry(twips(75, 30, 6780, 6060));

  lblNotes[2]->setParent(outer);
  lblNotes[2]->setGeometry(twips(90, 195, 6480, 840));
  lblNotes[2]->setText(QStringLiteral(
      "Local and Target window names may be the same if there are only two instance of "
      "Quorvane running. If more than 2 instances are running, LocalWindowName must be made "
      "unique in some way so it can be found by the \"Clients\"."));
  lblNotes[3]->setParent(outer);
  lblNotes[3]->setGeometry(twips(105, 1065, 6480, 630));
  lblNotes[3]->setText(QStringLiteral(
      "Of course, that means that the \"Client\" needs to match its TargetWindowName property "
      "= your LocalWindowName property. That's why the ACK functions were added."));

  fraMisc[0]->setParent(outer);
  fraMisc[0]->setGeometry(twips(135, 1770, 6510, 1380));
  fraMisc[0]->setTitle(QStringLiteral("LocalWindowName"));
  txtLocalWindow = new QLineEdit(fraMisc[0]);
  txtLocalWindow->setObjectName(QStringLiteral("txtLocalWindow"));
  txtLocalWindow->setGeometry(twips(165, 300, 6150, 360));
  lblNotes[0]->setParent(fraMisc[0]);
  lblNotes[0]->setGeometry(twips(165, 690, 6150, 630));
  lblNotes[0]->setText(QStringLiteral(
      "This should be set = the LocalWindowName property. This is the string that the "
      "\"Client\" app will be searching for when trying to send data to this app."));

  fraMisc[1]->setParent(outer);
  fraMisc[1]->setGeometry(twips(135, 3195, 6510, 1380));
  fraMisc[1]->setTitle(QStringLiteral("TargetWindowName"));
  txtTargetWindow = new QLineEdit(fraMisc[1]);
  txtTargetWindow->setObjectName(QStringLiteral("txtTargetWindow"));
  txtTargetWindow->setGeometry(twips(165, 300, 6150, 360));
  lblNotes[1]->setParent(fraMisc[1]);
  lblNotes[1]->setGeometry(twips(165, 690, 6150, 630));
  lblNotes[1]->setText(QStringLiteral(
      "This should be set = the TargetWindowName property. This is the string that this app "
      "will be searching for when trying to send data to the \"Client\" app."));

  fraMisc[2]->setParent(outer);
  fraMisc[2]->setGeometry(twips(135, 4620, 6510, 750));
  fraMisc[2]->setTitle(QStringLiteral("String to Send"));
  cboSendString = new QComboBox(fraMisc[2]);
  cboSendString->setObjectName(QStringLiteral("cboSendString"));
  cboSendString->setGeometry(twips(165, 270, 6150, 315));
  cboSendString->setEditable(false);
  // The sorted order puts this text at index 0 and the input request at index 1, which lets
  // Form_Load select index 0 without opening the input box.
  addSorted(QStringLiteral("This is a test!!!"));
  addSorted(kUserDefined);
  // Qt selects the first item put into an empty combo box; -1 takes that back, so nothing is
  // picked before Form_Load.
  cboSendString->setCurrentIndex(-1);
  // Besides blocking the user, the disabled state tells cboSendString_Click that it is running for
  // the first time.
  cboSendString->setEnabled(false);

  txtCmdString = new QLineEdit(QStringLiteral("Type and Enter"), outer);
  txtCmdString->setObjectName(QStringLiteral("txtCmdString"));
  txtCmdString->setGeometry(twips(1725, 5505, 1530, 315));
  // The filter sees a key press before the line edit does, which is what makes it possible to
  // swallow Return.
  txtCmdString->installEventFilter(this);

  cmdAck = new QPushButton(QStringLiteral("ACK"), outer);
  cmdAck->setObjectName(QStringLiteral("cmdAck"));
  cmdAck->setGeometry(twips(3465, 5475, 855, 450));

  cmdSendAString = new QPushButton(QStringLiteral("Send It!!!"), outer);
  cmdSendAString->setObjectName(QStringLiteral("cmdSendAString"));
  cmdSendAString->setGeometry(twips(4470, 5475, 1935, 450));

  // The saved form stores only each control's target, under the key as it was written.
  Quorvane1Bag.write(u"targetwindowname", u"Quorvane2", u"");
  // The targets cross over, each bag naming the other control. Both are filled here because
  // hostControls passes pointers to them when it creates the sites.
  Quorvane2Bag.write(u"targetwindowname", u"Quorvane1", u"");
}

frmQuorvaneTest::~frmQuorvaneTest() {
  // The controls go before the native window they are parented under.
  Quorvane2_.reset();
  // The reverse of the order of creation. After a failed hostControls either pointer may still be
  // null, and reset then does nothing.
  Quorvane1_.reset();
}

// The order of steps matters: connectHandlers dereferences both sites, and Form_Load counts on the
// connections to pass its texts on. An early return destroys the half-built form through its
// unique_ptr.
com::Result<std::unique_ptr<frmQuorvaneTest>> frmQuorvaneTest::create() {
  std::unique_ptr<frmQuorvaneTest> form(new frmQuorvaneTest());
  if (com::Status hosted = form->hostControls(); !hosted) {
    return hosted.error();
  }
  form->connectHandlers();
  // Form_Load is called here without run, so a HostError from its own reads of Quorvane1 becomes a
  // failed result. One thrown in a text-changed handler does not get this far, since run has
  // already shown it.
  try {
    form->Form_Load();
  } catch (const host::HostError& error) {
    return com::Error{com::E_FAIL, "host: Load of frmQuorvaneTest failed with run-time error " +
                                       std::to_string(error.number()) + ": " + error.description()};
  }
  return form;
}

com::Status frmQuorvaneTest::hostControls() {
  qt::ControlSite::Options options;
  options.progId = contract::kProgId;
  options.eventIid = contract::kQuorvaneEventsIid;
  // The bags are members of this form, and the destructor resets the sites before the members are
  // destroyed, so the pointers hold for as long as the sites exist.
  options.saved = &Quorvane1Bag;
  auto first = qt::ControlSite::create(this, u"Quorvane1", options);
  if (!first) {
    return first.error();
  }
  Quorvane1_ = std::move(first).value();
  // The same options serve for the second site with only the settings changed, so both controls
  // share one program identifier and one event interface.
  options.saved = &Quorvane2Bag;
  auto second = qt::ControlSite::create(this, u"Quorvane2", options);
  if (!second) {
    return second.error();
  }
  Quorvane2_ = std::move(second).value();
  return com::done();
}

// For the controls, the dispatch identifier chooses the handler, and events with other identifiers
// are ignored.
void frmQuorvaneTest::connectHandlers() {
  // An event without arguments gives an empty text, as front() on an empty list is not allowed.
  // The connections outlive this method, so they capture the lambda by copy.
  const auto firstArgument = [](const QVariantList& args) {
    return args.isEmpty() ? QString() : args.front().toString();
  };
  connect(Quorvane1_.get(), &qt::ControlSite::eventRaised, this,
          [this, firstArgument](qint32 dispid, const QVariantList& args) {
            if (dispid == event_id::kMessageReceived) {
              Quorvane1_MessageReceived(firstArgument(args));
            } else if (dispid == event_id::kACKRequested) {
              Quorvane1_ACKRequested(firstArgument(args));
            }
          });
  connect(Quorvane2_.get(), &qt::ControlSite::eventRaised, this,
          [this, firstArgument](qint32 dispid, const QVariantList& args) {
            if (dispid == event_id::kMessageReceived) {
              Quorvane2_MessageReceived(firstArgument(args));
            } else if (dispid == event_id::kACKRequested) {
              Quorvane2_ACKRequested(firstArgument(args));
            }
          });
  connect(cmdAck, &QPushButton::clicked, this, [this] { run([this] { cmdAck_Click(); }); });
  connect(cmdCollect, &QPushButton::clicked, this, [this] { run([this] { cmdCollect_Click(); }); });
  connect(cmdSendAString, &QPushButton::clicked, this,
          [this] { run([this] { cmdSendAString_Click(); }); });
  // This signal also follows setText from code, but only when the text really changes: an empty
  // name read at load leaves the box as it was, and the frame keeps its short title.
  connect(txtLocalWindow, &QLineEdit::textChanged, this,
          [this] { run([this] { txtLocalWindow_Change(); }); });
  connect(txtTargetWindow, &QLineEdit::textChanged, this,
          [this] { run([this] { txtTargetWindow_Change(); }); });
  // A pick by the user, the same item again included; selections made by code raise Click
  // through setListIndex.
  connect(cboSendString, &QComboBox::activated, this,
          [this] { run([this] { cboSendString_Click(); }); });
}

// Returning true swallows the key press. That happens only for Return or Enter in txtCmdString
// after the handler has set KeyAscii to 0; other events go on to the base class.
bool frmQuorvaneTest::eventFilter(QObject* watched, QEvent* event) {
  if (watched == txtCmdString && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      int KeyAscii = kEnter;
      run([this, &KeyAscii] { txtCmdString_KeyPress(KeyAscii); });
      if (KeyAscii == 0) {
        return true;
      }
    }
  }
  return QWidget::eventFilter(watched, event);
}

// A template defined in a source file serves only callers in that file; a use elsewhere would not
// link.
template <class Handler>
void frmQuorvaneTest::run(Handler&& handler) {
  // Qt's event loop cannot carry an exception; the run time's report stands in for it.
  try {
    handler();
  } catch (const host::HostError& error) {
    reportUntrapped(error);
  }
}

// The description is put in last, so a percent sign with a digit in it is not taken for a place
// marker.
void frmQuorvaneTest::reportUntrapped(const host::HostError& error) {
  qt::dialogs().messageBox(this,
                           QStringLiteral("Run-time error '%1':\r\n\r\n%2")
                               .arg(error.number())
                               .arg(QString::fromStdString(error.description())),
                           qt::MessageIcon::Critical);
}

void frmQuorvaneTest::setCaption(const QString& text) {
  mstrCaption = text;
  // Qt reads "[*]" in a title as the modified mark; doubled, it stands for itself.
  QString escaped = text;
  // A received text a[*]b is kept that way in mstrCaption and set as a[*][*]b, so that the window
  // shows it unchanged.
  escaped.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
  setWindowTitle(escaped);
}

// setCurrentIndex does not emit activated, so the handler has to be called by hand. When the
// caller is that handler itself, its guard ends the nested call at once.
void frmQuorvaneTest::setListIndex(int index) {
  cboSendString->setCurrentIndex(index);
  cboSendString_Click();
}

// With the two starting items, "hello" goes to index 0 and "Zebra" to 2. Items behind the new one
// move up by one, so indexes noted earlier may no longer fit.
int frmQuorvaneTest::addSorted(const QString& item) {
  // A sorted list compares without regard to letter case and puts a new item after its
  // equals.
  int at = 0;
  while (at < cboSendString->count() &&
         QString::compare(cboSendString->itemText(at), item, Qt::CaseInsensitive) <= 0) {
    ++at;
  }
  cboSendString->insertItem(at, item);
  return at;
}

void frmQuorvaneTest::Form_Load() {
  setCaption(QStringLiteral("Compiled Mode"));
  // The text goes back to Quorvane1 through txtLocalWindow_Change, which also shows it in the
  // frame's title.
  txtLocalWindow->setText(fromUtf16(Quorvane1_->getString(id::kLocalWindowName)));
  txtTargetWindow->setText(fromUtf16(Quorvane1_->getString(id::kTargetWindowName)));
  // Leaves the first item picked, its index noted in Tag, and the combo box enabled.
  setListIndex(0);
}

// The caption keeps the latest event only: each of the four event handlers replaces it whole.
void frmQuorvaneTest::Quorvane1_MessageReceived(const QString& MessageText) {
  setCaption(QStringLiteral("Quorvane1: ") + MessageText);
}

void frmQuorvaneTest::Quorvane2_MessageReceived(const QString& MessageText) {
  setCaption(QStringLiteral("Quorvane2: ") + MessageText);
}

void frmQuorvaneTest::Quorvane1_ACKRequested(const QString& Requestor) {
  setCaption(QStringLiteral("Quorvane1: ACK Requested By: ") + Requestor);
}

void frmQuorvaneTest::Quorvane2_ACKRequested(const QString& Requestor) {
  setCaption(QStringLiteral("Quorvane2: ACK Requested By: ") + Requestor);
}

// No argument is passed here, whereas cmdCollect_Click passes the record of one control.
void frmQuorvaneTest::cmdAck_Click() {
  Quorvane1_->callVariant(id::kRequestAck);
}

// Requests an acknowledgement for each listed control while collecting names and windows, and
// opens the dialog once all requests are out. Two records give a count of 2 and two lines, each
// with a name, a tab and the window number in decimal.
void frmQuorvaneTest::cmdCollect_Click() {
  const com::Variant controls = Quorvane1_->getVariant(id::kQVControls);
  const com::ComPtr<com::IDispatch> collection(controls.asDispatch());
  const int32_t count = asNumber(getMember(collection.get(), kCollectionCount));
  QString report;
  // The collection counts from 1, so the index runs up to and including count.
  for (int32_t index = 1; index <= count; ++index) {
    const com::Variant item =
        callMember(collection.get(), kCollectionItem, {com::Variant::fromI4(index)});
    const com::ComPtr<com::IDispatch> record(item.asDispatch());
    Quorvane1_->callVariant(id::kRequestAck, {com::Variant::fromDispatch(record.get())});
    report += asText(getMember(record.get(), record_id::kWindowName)) + QStringLiteral("\thwnd:") +
              QString::number(asNumber(getMember(record.get(), record_id::kHwnd))) +
              QStringLiteral("\r\n");
  }
  // Each pass adds at least a tab and a line break, so an empty report means that nothing was
  // listed.
  if (report.isEmpty()) {
    return;
  }
  qt::dialogs().messageBox(this,
                           QStringLiteral("Number of instances found = ") + QString::number(count) +
                               QStringLiteral("\r\nThey are:\r\n") + report,
                           qt::MessageIcon::Information, qt::App::Title());
}

void frmQuorvaneTest::cmdSendAString_Click() {
  const QString text = cboSendString->currentText();
  // An answer that is not a Boolean counts as not found.
  const bool found =
      Quorvane1_->callVariant(id::kSendCmdString, {com::Variant::fromString(toUtf16(text))})
          .asBool()
          .value_or(false);
  if (!found) {
    qt::dialogs().messageBox(
        this,
        QStringLiteral("Can't find a Quorvane control that matches the\r\nTargetWindowName '") +
            fromUtf16(Quorvane1_->getString(id::kTargetWindowName)) + QStringLiteral("'"),
        qt::MessageIcon::Critical);
  }
}

void frmQuorvaneTest::txtCmdString_KeyPress(int& KeyAscii) {
  if (KeyAscii == kEnter) {
    // Cleared before the control is called, so eventFilter swallows the key even when putString
    // throws.
    KeyAscii = 0;
    Quorvane1_->putString(id::kCmdString, toUtf16(txtCmdString->text()));
  }
}

// Runs at each change, so typing "Quorvane3" into an empty box puts nine names in turn. The
// property goes first: if that throws, the title keeps the previous name.
void frmQuorvaneTest::txtLocalWindow_Change() {
  Quorvane1_->putString(id::kLocalWindowName, toUtf16(txtLocalWindow->text()));
  fraMisc[0]->setTitle(QStringLiteral("LocalWindowName: ") + txtLocalWindow->text());
}

// Changes the target of Quorvane1 only; Quorvane2 keeps the one from its bag.
void frmQuorvaneTest::txtTargetWindow_Change() {
  Quorvane1_->putString(id::kTargetWindowName, toUtf16(txtTargetWindow->text()));
  fraMisc[1]->setTitle(QStringLiteral("TargetWindowName: ") + txtTargetWindow->text());
}

void frmQuorvaneTest::cboSendString_Click() {
  // Both branches below call setListIndex, which calls this method again. The nested call stops
  // here and leaves the rest to the outer one.
  if (mbInClick) {
    return;
  }
  mbInClick = true;

  const QString picked = cboSendString->currentText();
  QString candidate = picked;
  if (picked == kUserDefined) {
    // An input box that returns no value is treated like an empty answer.
    candidate =
        qt::dialogs().inputBox(this, QStringLiteral("Enter a string to send")).value_or(QString());
  }

  if (candidate.isEmpty()) {
    bool numeric = false;
    // Tag holds an index as text, written by the other branch. Without one the conversion fails
    // and index 0 is taken.
    const int previous = cboSendString->property("Tag").toString().toInt(&numeric);
    setListIndex(numeric ? previous : 0);
  } else {
    int match = -1;
    // Letter case counts here, unlike in addSorted, so "HELLO" is added next to an existing
    // "hello".
    for (int index = 0; index < cboSendString->count(); ++index) {
      if (cboSendString->itemText(index) == candidate) {
        match = index;
        break;
      }
    }
    if (match < 0) {
      setListIndex(addSorted(candidate));
    }
    cboSendString->setProperty("Tag", QString::number(cboSendString->currentIndex()));
  }

  // During the load the combo box is still disabled, so the focus stays put; later picks move it
  // on to the send button.
  if (cboSendString->isEnabled()) {
    cmdSendAString->setFocus();
  }
  cboSendString->setEnabled(true);
  mbInClick = false;
}

}  // namespace qv::testconsole
