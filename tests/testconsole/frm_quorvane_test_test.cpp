// The test console's form on Qt's offscreen platform and the in-process desktop: its layout,
// every handler, and the texts of its boxes as the dialogs seam sees them.
#include "testconsole/frm_quorvane_test.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <atomic>
#include <filesystem>
#include <optional>
#include <thread>

#include "control/quorvane_contract.h"
#include "platform/qt/app.h"
#include "platform/qt/control_site.h"
#include "platform/qt/event_loop.h"
#include "platform/winsys/window_system.h"
#include "testconsole/dialog_log.h"
#include "tests/support/scripted_dialogs.h"

namespace qv::testconsole {
namespace {

namespace id = control::contract::quorvane_id;
using qt::MessageIcon;
using qt::ScriptedDialogs;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;
using winsys::activeWindowSystem;

// The mailbox of a control: the text box at the bottom of its published tree.
winsys::Hwnd boxOf(const qt::ControlSite& site) {
  // The walk takes the first child three times, so it relies on the mailbox sitting exactly three
  // levels below the host window. A change in that nesting makes it return another window, and the
  // handles expected in the Ack tests no longer match.
  winsys::Hwnd window = site.hostWindow();
  for (int level = 0; level < 3; ++level) {
    window = activeWindowSystem().getWindow(window, winsys::GW_CHILD);
  }
  return window;
}

// Eight hex digits, padded with zeros and in upper case, the form the acknowledgement texts use: a
// handle of 0x1a2b gives "00001A2B". toUpper is needed because arg writes hex digits in lower
// case.
QString digitsOf(winsys::Hwnd window) {
  return QStringLiteral("%1").arg(static_cast<quint32>(window), 8, 16, QChar('0')).toUpper();
}

QStringList items(const QComboBox& combo) {
  QStringList texts;
  for (int index = 0; index < combo.count(); ++index) {
    texts << combo.itemText(index);
  }
  return texts;
}

// Gives each test a freshly loaded form whose dialogs are answered and recorded by ScriptedDialogs
// instead of being opened. The order in SetUp and TearDown matters: dialogs in before the form,
// form gone before the dialogs.
class ConsoleTest : public ::testing::Test {
 protected:
  // Derived fixtures inherit this, so with several suites in one process it runs once for each of
  // them.
  static void SetUpTestSuite() { qt::App::start(QStringLiteral("QuorvaneTest")); }

  void SetUp() override {
    auto scripted = std::make_unique<ScriptedDialogs>();
    // Ownership moves to the dialogs seam on the next line, so the plain pointer has to be taken
    // first.
    dialogs_ = scripted.get();
    // Installed before the form is made, so that a box shown during Load is recorded too; the load
    // test checks that there was none.
    previous_ = qt::installDialogs(std::move(scripted));
    form_ = makeForm();
    // A fatal failure here makes googletest skip the test body, which is why the tests use form_
    // without checking it.
    ASSERT_NE(form_, nullptr);
    // Taken before show(), since showing a window can move the focus by itself and hide what Load
    // did.
    focusAfterLoad_ = form_->focusWidget();
    captions_.clear();
    // Connected only after loading, so captions_ starts with the first title change that the test
    // itself causes.
    QObject::connect(form_.get(), &QWidget::windowTitleChanged,
                     [this](const QString& title) { captions_ << title; });
    form_->show();
  }

  void TearDown() override {
    // The form goes while the scripted dialogs are still in place, so nothing it does on its way
    // out reaches the real ones. The next line drops the scripted dialogs, and dialogs_ must not
    // be used after it.
    form_.reset();
    qt::installDialogs(std::move(previous_));
  }

  // Uses EXPECT because an ASSERT cannot stand in a function that returns a value. On failure the
  // result is null, so callers have to check it. Static, and free of fixture state, so a test can
  // make a second console beside form_.
  static std::unique_ptr<frmQuorvaneTest> makeForm() {
    auto created = frmQuorvaneTest::create();
    EXPECT_TRUE(created.ok()) << created.error().message;
    return created ? std::move(created).value() : nullptr;
  }

  // Searches the whole tree below the form by object name and type. It returns a reference, so a
  // missing widget throws, which googletest reports as a failure of that test, rather than handing
  // back null.
  template <class Widget>
  Widget& child(const char* name) {
    auto* widget = form_->findChild<Widget*>(QString::fromLatin1(name));
    if (widget == nullptr) {
      throw std::runtime_error(std::string("the form has no ") + name);
    }
    return *widget;
  }
  void click(const char* button) { QTest::mouseClick(&child<QPushButton>(button), Qt::LeftButton); }
  // A pick in the drop-down list, as Qt reports it: the selection, then activated.
  void pick(const QString& item) {
    QComboBox& combo = child<QComboBox>("cboSendString");
    // Case counts, because the list can hold both "User Defined" and "user defined".
    const int index = combo.findText(item, Qt::MatchExactly | Qt::MatchCaseSensitive);
    ASSERT_GE(index, 0) << item.toStdString();
    // setCurrentIndex does not raise activated, which Qt keeps for a user's choice, so the signal
    // is emitted by hand. The selection comes first so that a handler reading the combo finds the
    // new item.
    combo.setCurrentIndex(index);
    emit combo.activated(index);
  }
  // The form keeps the index of the last accepted pick here, as text; a cancelled input box goes
  // back to that index.
  QString tag() { return child<QComboBox>("cboSendString").property("Tag").toString(); }
  // Copies only the input boxes out of the record, so message boxes do not disturb the counts.
  std::vector<ScriptedDialogs::Shown> inputs() const {
    std::vector<ScriptedDialogs::Shown> shown;
    for (const auto& dialog : dialogs_->shown()) {
      if (dialog.kind == ScriptedDialogs::Kind::Input) {
        shown.push_back(dialog);
      }
    }
    return shown;
  }

  // Not owned: valid from SetUp until TearDown puts the previous dialogs back.
  ScriptedDialogs* dialogs_ = nullptr;
  std::unique_ptr<qt::Dialogs> previous_;
  std::unique_ptr<frmQuorvaneTest> form_;
  QWidget* focusAfterLoad_ = nullptr;
  QStringList captions_;
};

TEST_F(ConsoleTest, LoadShowsTheStoredNamesAndLeavesTheComboReady) {
  EXPECT_EQ(form_->caption(), "Compiled Mode");
  EXPECT_EQ(child<QGroupBox>("fraMisc(0)").title(), "LocalWindowName: Quorvane1");
  EXPECT_EQ(child<QGroupBox>("fraMisc(1)").title(), "TargetWindowName: Quorvane2");
  EXPECT_EQ(child<QLineEdit>("txtLocalWindow").text(), "Quorvane1");
  EXPECT_EQ(child<QLineEdit>("txtTargetWindow").text(), "Quorvane2");

  const QComboBox& combo = child<QComboBox>("cboSendString");
  EXPECT_TRUE(combo.isEnabled());
  EXPECT_EQ(items(combo), QStringList({"This is a test!!!", "User Defined"}));
  EXPECT_EQ(combo.currentText(), "This is a test!!!");
  EXPECT_EQ(tag(), "0");
  EXPECT_FALSE(form_->clickGuard());
  EXPECT_NE(focusAfterLoad_, &child<QPushButton>("cmdSendAString"))
      << "the Click of Load finds the combo disabled and moves no focus";
  EXPECT_TRUE(dialogs_->shown().empty());

  // Each control takes its name on the form and its stored target.
  EXPECT_EQ(form_->Quorvane1().getString(id::kLocalWindowName), u"Quorvane1");
  // The two targets cross, so what one control sends arrives at the other, and a reply finds its
  // way back.
  EXPECT_EQ(form_->Quorvane1().getString(id::kTargetWindowName), u"Quorvane2");
  EXPECT_EQ(form_->Quorvane2().getString(id::kLocalWindowName), u"Quorvane2");
  EXPECT_EQ(form_->Quorvane2().getString(id::kTargetWindowName), u"Quorvane1");
  const host::PropertyBag saved = form_->Quorvane2().save();
  EXPECT_EQ(saved.size(), 1u) << "only the target differs from the defaults";
  EXPECT_EQ(saved.read(u"TargetWindowName", u""), u"Quorvane1");
}

TEST_F(ConsoleTest, EveryControlIsDrawnWholeInItsFrameApartFromTheOthers) {
  // An empty but non-null caption, such as that of fraMisc(3), is checked to be empty, while a
  // null one, written {}, switches the check off. The labels use null because their wording is
  // checked separately below.
  struct Placed {
    const char* name;
    const char* parent;
    QString caption;
  };
  const Placed placed[] = {
      {"cmdCollect", "frmQuorvaneTest", "Ack All"},
      {"fraMisc(3)", "frmQuorvaneTest", ""},
      {"lblNotes(2)", "fraMisc(3)", {}},
      {"lblNotes(3)", "fraMisc(3)", {}},
      {"fraMisc(0)", "fraMisc(3)", "LocalWindowName: Quorvane1"},
      {"txtLocalWindow", "fraMisc(0)", "Quorvane1"},
      {"lblNotes(0)", "fraMisc(0)", {}},
      {"fraMisc(1)", "fraMisc(3)", "TargetWindowName: Quorvane2"},
      {"txtTargetWindow", "fraMisc(1)", "Quorvane2"},
      {"lblNotes(1)", "fraMisc(1)", {}},
      {"fraMisc(2)", "fraMisc(3)", "String to Send"},
      {"cboSendString", "fraMisc(2)", "This is a test!!!"},
      {"txtCmdString", "fraMisc(3)", "Type and Enter"},
      {"cmdAck", "fraMisc(3)", "ACK"},
      {"cmdSendAString", "fraMisc(3)", "Send It!!!"},
  };
  // What a person sees: the form as drawn.
  const QImage drawn = form_->grab().toImage();
  // The bottom right corner stands for the background, so nothing may be drawn at that pixel.
  const QRgb background = drawn.pixel(drawn.width() - 1, drawn.height() - 1);
  for (const Placed& control : placed) {
    SCOPED_TRACE(control.name);
    const QWidget& widget = child<QWidget>(control.name);
    ASSERT_NE(widget.parentWidget(), nullptr);
    EXPECT_EQ(widget.parentWidget()->objectName(), control.parent);
    // Whole inside its frame, which clips nothing of it, and over no other control.
    EXPECT_TRUE(widget.parentWidget()->rect().contains(widget.geometry()));
    // Geometry is relative to the parent, so only direct siblings can be compared. Windows are
    // left out because their geometry is in screen coordinates.
    for (const QWidget* sibling :
         widget.parentWidget()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
      // Unnamed children are the widgets' own parts.
      if (sibling != &widget && !sibling->isWindow() && !sibling->objectName().isEmpty()) {
        EXPECT_FALSE(sibling->geometry().intersects(widget.geometry()))
            << "overlaps " << sibling->objectName().toStdString();
      }
    }
    // Something of it is drawn where it sits.
    const QRect onForm(widget.mapTo(form_.get(), QPoint(0, 0)), widget.size());
    // One pixel that differs from the background is enough, and the search ends there. For a
    // frame, what its children draw counts as well.
    bool inked = false;
    for (int y = onForm.top(); y <= onForm.bottom() && !inked; ++y) {
      for (int x = onForm.left(); x <= onForm.right() && !inked; ++x) {
        inked = drawn.pixel(x, y) != background;
      }
    }
    EXPECT_TRUE(inked) << "nothing of it is drawn";
    QString caption;
    // A label matches none of these casts, so its caption stays null and both checks below pass it
    // by.
    if (const auto* button = qobject_cast<const QPushButton*>(&widget)) {
      caption = button->text();
    } else if (const auto* frame = qobject_cast<const QGroupBox*>(&widget)) {
      caption = frame->title();
    } else if (const auto* box = qobject_cast<const QLineEdit*>(&widget)) {
      caption = box->text();
    } else if (const auto* combo = qobject_cast<const QComboBox*>(&widget)) {
      caption = combo->currentText();
    }
    if (!control.caption.isNull()) {
      EXPECT_EQ(caption, control.caption);
    }
    // A button's or a box's caption fits on it in one piece.
    if (!caption.isEmpty() && !qobject_cast<const QGroupBox*>(&widget)) {
      EXPECT_LE(widget.fontMetrics().horizontalAdvance(caption), widget.contentsRect().width());
    }
  }
  for (int index = 0; index < 4; ++index) {
    const QString text =
        child<QLabel>(qPrintable(QStringLiteral("lblNotes(%1)").arg(index))).text();
    // The quotation marks are part of the match: a note that says Client without them fails.
    EXPECT_TRUE(text.contains(QStringLiteral("\"Client\"")) ||
                text.contains(QStringLiteral("\"Clients\"")))
        << text.toStdString();
  }

  // A fixed single border without minimise or maximise, the stored size as its client area.
  EXPECT_EQ(form_->size(), QSize(467, 453));
  // Equal minimum and maximum sizes are what keeps the window from being resized.
  EXPECT_EQ(form_->minimumSize(), form_->maximumSize());
  const Qt::WindowFlags flags = form_->windowFlags();
  EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
}

// The form on a desktop with only the fonts the package depends on: Qt's default 9 pt in
// DejaVu Sans, the family fontconfig picks for "Sans Serif" there.
class ConsoleNotesTest : public ConsoleTest {
 protected:
  // The font is set before the base class builds the form, so the widgets are created and measured
  // with it. TearDown goes the other way round and restores the font once the form is gone.
  void SetUp() override {
    saved_ = QApplication::font();
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
    ConsoleTest::SetUp();
  }
  void TearDown() override {
    ConsoleTest::TearDown();
    QApplication::setFont(saved_);
  }

  // The lowest row of the image that holds anything but the background; -1 for none.
  static int lowestInk(const QImage& image) {
    // Takes the bottom right pixel as background, as the layout test does, then scans upwards, so
    // the first row with a differing pixel is the lowest one. Text whose last inked row is 41
    // gives 41, however much empty space follows.
    const QRgb background = image.pixel(image.width() - 1, image.height() - 1);
    for (int y = image.height() - 1; y >= 0; --y) {
      for (int x = 0; x < image.width(); ++x) {
        if (image.pixel(x, y) != background) {
          return y;
        }
      }
    }
    return -1;
  }

  QFont saved_;
};

TEST_F(ConsoleNotesTest, EveryNoteShowsItsWholeTextInsideTheForm) {
  // Waits until the window is really up, so that sizes and visibility below are those of the shown
  // form.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
  for (int index = 0; index < 4; ++index) {
    const QString name = QStringLiteral("lblNotes(%1)").arg(index);
    SCOPED_TRACE(name.toStdString());
    QLabel& label = child<QLabel>(qPrintable(name));
    // QFont only repeats the family that was asked for, while QFontInfo tells which one was found.
    // Without this check a substitute font would be measured and the results would say nothing
    // about DejaVu Sans.
    const QFontInfo font(label.font());
    ASSERT_EQ(font.family(), "DejaVu Sans") << "fonts-dejavu-core is not installed";
    ASSERT_EQ(font.pointSize(), 9);
    EXPECT_TRUE(label.isVisible());

    // Where Qt's own text layout puts the text in the label's width.
    const QRect room = label.contentsRect();
    // The layout gets the label's width but a hundred times its height, so only the width forces
    // line breaks and the result is the height the text really needs. The width check then catches
    // a single word too long to wrap.
    const QRect needed = QFontMetrics(label.font())
                             .boundingRect(QRect(0, 0, room.width(), 100 * room.height()),
                                           int(label.alignment()) | Qt::TextWordWrap, label.text());
    EXPECT_LE(needed.height(), room.height()) << label.text().toStdString();
    EXPECT_LE(needed.width(), room.width());

    // Nothing covers the label or cuts it off: it lies inside its frame's inner area, the
    // frames inside the form, and no sibling overlaps it.
    for (const QWidget* inner = &label; inner->parentWidget() != nullptr;
         inner = inner->parentWidget()) {
      EXPECT_TRUE(inner->parentWidget()->contentsRect().contains(inner->geometry()))
          << inner->objectName().toStdString() << " reaches out of its parent";
    }
    // Stricter than the layout test: unnamed siblings count too, as long as they are visible.
    for (const QObject* other : label.parentWidget()->children()) {
      const auto* sibling = qobject_cast<const QWidget*>(other);
      if (sibling != nullptr && sibling != &label && sibling->isVisible()) {
        EXPECT_FALSE(sibling->geometry().intersects(label.geometry()))
            << sibling->objectName().toStdString() << " covers part of the note";
      }
    }

    // The same note drawn with room to spare puts no ink below the label's own height.
    QLabel unbounded(label.text());
    // Font, wrapping and width must equal the label's own, or the lines would break elsewhere. The
    // alignment matters as well: a vertically centred note would land near the middle of the
    // fourfold height and fail the check below.
    unbounded.setFont(label.font());
    unbounded.setWordWrap(true);
    unbounded.setAlignment(label.alignment());
    unbounded.setFixedSize(label.width(), 4 * label.height());
    const int lowest = lowestInk(unbounded.grab().toImage());
    ASSERT_GE(lowest, 0) << "the note drew nothing";
    // Rows count from 0, so in a label 42 high the last row that shows is 41; ink in row 42 is
    // already cut off.
    EXPECT_LT(lowest, label.height()) << "the last line is cut";
  }
}

TEST_F(ConsoleTest, SendItWithTheStoredNamesReachesQuorvane2WithoutABox) {
  click("cmdSendAString");
  // The prefix names the control that received the text, so this shows arrival at Quorvane2 and
  // not merely that something was sent.
  EXPECT_EQ(form_->caption(), "Quorvane2: This is a test!!!");
  EXPECT_TRUE(dialogs_->shown().empty());
}

TEST_F(ConsoleTest, SendItToANameNoControlHasShowsTheCriticalBoxWithThatName) {
  QLineEdit& target = child<QLineEdit>("txtTargetWindow");
  // With everything selected the first key replaces the stored name instead of adding to it.
  target.selectAll();
  QTest::keyClicks(&target, "Nobody's 'Here'");
  click("cmdSendAString");

  ASSERT_EQ(dialogs_->messages().size(), 1u);
  const ScriptedDialogs::Shown box = dialogs_->messages().front();
  // Quotes inside the name appear as typed, neither doubled nor escaped, within the pair that the
  // message puts around it.
  EXPECT_EQ(box.text,
            "Can't find a Quorvane control that matches the\r\nTargetWindowName 'Nobody's 'Here''");
  EXPECT_EQ(box.icon, MessageIcon::Critical);
  EXPECT_EQ(box.title, "QuorvaneTest");
  EXPECT_EQ(form_->caption(), "Compiled Mode") << "nothing else changes";
}

TEST_F(ConsoleTest, EnterInjectsTheTypedTextIntoQuorvane1AndKeepsIt) {
  QLineEdit& line = child<QLineEdit>("txtCmdString");
  QSignalSpy returns(&line, &QLineEdit::returnPressed);
  // The box loads with "Type and Enter", which would otherwise stay in front of the typed text.
  line.clear();
  QTest::keyClicks(&line, "typed");
  EXPECT_EQ(form_->caption(), "Compiled Mode") << "ordinary keys pass unchanged";
  QTest::keyClick(&line, Qt::Key_Return);
  EXPECT_EQ(form_->caption(), "Quorvane1: typed");
  EXPECT_EQ(line.text(), "typed");
  // QLineEdit raises returnPressed when it handles the key itself, so a count of 0 shows that the
  // form took the key before the box could act on it.
  EXPECT_EQ(returns.count(), 0) << "the key was turned into no key at all";

  QTest::keyClicks(&line, " more");
  // The keypad's Enter has a key code of its own, so it needs a check beside Return. The text was
  // kept, so " more" makes it "typed more".
  QTest::keyClick(&line, Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_EQ(form_->caption(), "Quorvane1: typed more");
  EXPECT_EQ(form_->Quorvane1().getString(id::kCmdString), u"typed more");
}

TEST_F(ConsoleTest, CaptionShowsWhatArrivedEvenWhenItLooksLikeQtsModifiedMark) {
  QLineEdit& line = child<QLineEdit>("txtCmdString");
  // In a window title Qt treats [*] as the place of the modified mark and [*][*] as an escaped
  // [*]. Unless the form escapes arriving text, both would come out changed.
  line.setText(QStringLiteral("saved [*] or [*][*] not"));
  QTest::keyClick(&line, Qt::Key_Return);
  EXPECT_EQ(form_->caption(), "Quorvane1: saved [*] or [*][*] not");
  // The native window exists only once the form has been shown. Its title is what is left after
  // Qt's treatment of the marks, so it is checked as well as caption().
  ASSERT_NE(form_->windowHandle(), nullptr);
  EXPECT_EQ(form_->windowHandle()->title(), "Quorvane1: saved [*] or [*][*] not");
}

TEST_F(ConsoleTest, AckShowsTheRequestAtQuorvane2ThenTheReplyAtQuorvane1) {
  click("cmdAck");
  const QString q1 = digitsOf(boxOf(form_->Quorvane1()));
  const QString q2 = digitsOf(boxOf(form_->Quorvane2()));
  // Compares the whole list, so a missing, extra or swapped caption fails. Each text carries its
  // sender's name and mailbox handle: Quorvane1's in the request, Quorvane2's in the reply.
  EXPECT_EQ(captions_, QStringList({"Quorvane2: ACK Requested By: Quorvane1:" + q1,
                                    "Quorvane1: ACK_RECIEVED:Quorvane2:" + q2}));
  EXPECT_TRUE(dialogs_->shown().empty());
}

TEST_F(ConsoleTest, AckAllReportsQuorvane2AndEndsWithItsAcknowledgement) {
  click("cmdCollect");
  ASSERT_EQ(dialogs_->messages().size(), 1u);
  const ScriptedDialogs::Shown box = dialogs_->messages().front();
  // The asking control does not count itself, which leaves one of the form's two. The box gives
  // the handle in decimal and the caption in hex: 65540 here would be 00010004 there.
  EXPECT_EQ(box.text,
            QStringLiteral("Number of instances found = 1\r\nThey are:\r\nQuorvane2\thwnd:") +
                QString::number(boxOf(form_->Quorvane2())) + "\r\n");
  EXPECT_EQ(box.icon, MessageIcon::Information);
  EXPECT_EQ(box.title, "QuorvaneTest");
  EXPECT_EQ(form_->caption(),
            "Quorvane1: ACK_RECIEVED:Quorvane2:" + digitsOf(boxOf(form_->Quorvane2())));
}

TEST_F(ConsoleTest, AckAllWithASecondConsoleReachesEveryOtherControlWhateverItsName) {
  // The second console brings two more controls, so four exist, and all but the asker make the 3
  // expected below.
  std::unique_ptr<frmQuorvaneTest> other = makeForm();
  ASSERT_NE(other, nullptr);
  // A name that no target names: only the direct address of the record reaches it.
  other->findChild<QLineEdit*>("txtLocalWindow")->setText(QStringLiteral("Elsewhere"));
  QStringList otherCaptions;
  QObject::connect(other.get(), &QWidget::windowTitleChanged,
                   [&](const QString& title) { otherCaptions << title; });

  click("cmdCollect");
  ASSERT_EQ(dialogs_->messages().size(), 1u);
  const QStringList lines = dialogs_->messages().front().text.split(QStringLiteral("\r\n"));
  // Two heading lines, three controls, and the empty piece that split leaves after the last CR LF.
  ASSERT_EQ(lines.size(), 6) << dialogs_->messages().front().text.toStdString();
  EXPECT_EQ(lines[0], "Number of instances found = 3");
  EXPECT_EQ(lines[1], "They are:");
  QStringList reported = lines.mid(2, 3);
  reported.sort();
  EXPECT_EQ(reported,
            QStringList({"Elsewhere\thwnd:" + QString::number(boxOf(other->Quorvane1())),
                         "Quorvane2\thwnd:" + QString::number(boxOf(form_->Quorvane2())),
                         "Quorvane2\thwnd:" + QString::number(boxOf(other->Quorvane2()))}));
  EXPECT_EQ(lines[5], "") << "the text ends with CR LF";

  const QString asker = "ACK Requested By: Quorvane1:" + digitsOf(boxOf(form_->Quorvane1()));
  // The renamed control still reports as "Quorvane1: ", so the prefix in a caption is the
  // control's name on the form and not its LocalWindowName.
  EXPECT_TRUE(otherCaptions.contains("Quorvane1: " + asker))
      << otherCaptions.join('|').toStdString();
  EXPECT_TRUE(otherCaptions.contains("Quorvane2: " + asker))
      << otherCaptions.join('|').toStdString();
  // Three controls answer, and which answer comes last is not fixed, so only the shape of the
  // final caption is checked.
  EXPECT_THAT(form_->caption().toStdString(),
              MatchesRegex("Quorvane1: ACK_RECIEVED:.*:[0-9A-F]{8}"));
}

TEST_F(ConsoleTest, EditingTheNamesFollowsEachKeystroke) {
  QLineEdit& target = child<QLineEdit>("txtTargetWindow");
  target.clear();
  QString typed;
  // Checked after each key, with "P", "Pe", "Pe:" and "Pe:r" in turn, so an update that waits for
  // the end of editing fails. The colon, a separator in the acknowledgement texts, has to pass as
  // an ordinary character.
  for (const QChar c : QStringLiteral("Pe:r")) {
    QTest::keyClick(&target, c.toLatin1());
    typed += c;
    EXPECT_EQ(form_->Quorvane1().getString(id::kTargetWindowName), typed.toStdU16String());
    EXPECT_EQ(child<QGroupBox>("fraMisc(1)").title(), "TargetWindowName: " + typed);
  }

  QLineEdit& local = child<QLineEdit>("txtLocalWindow");
  local.selectAll();
  QTest::keyClick(&local, Qt::Key_Backspace);
  EXPECT_EQ(form_->Quorvane1().getString(id::kLocalWindowName), u"");
  EXPECT_EQ(child<QGroupBox>("fraMisc(0)").title(), "LocalWindowName: ");
  EXPECT_TRUE(dialogs_->shown().empty()) << "an empty name is no error";

  // The published name follows too: Quorvane2 finds Quorvane1 under its new name only.
  local.setText(QStringLiteral("Renamed"));
  // Quorvane2 is aimed by hand, since the form's text boxes set only Quorvane1's names. The call
  // returns true when a control with the target name was found, and false for the old name below.
  form_->Quorvane2().putString(id::kTargetWindowName, u"Renamed");
  EXPECT_EQ(form_->Quorvane2().call(id::kSendCmdString, {QStringLiteral("hi")}), QVariant(true));
  EXPECT_EQ(form_->caption(), "Quorvane1: hi");
  form_->Quorvane2().putString(id::kTargetWindowName, u"Quorvane1");
  EXPECT_EQ(form_->Quorvane2().call(id::kSendCmdString, {QStringLiteral("lost")}), QVariant(false));
}

// One answer to the input box and the state it must leave. No answer means the box was cancelled,
// which differs from an empty string accepted with OK, though both restore the earlier pick. The
// tag is the index of the selected item in the list, as text.
struct UserDefinedCase {
  const char* label;
  std::optional<QString> answer;
  QStringList list;
  QString selected;
  QString tag;
};

class UserDefinedTest : public ConsoleTest,
                        public ::testing::WithParamInterface<UserDefinedCase> {};

TEST_P(UserDefinedTest, PickingUserDefinedAsksOnceAndSettlesTheSelection) {
  const UserDefinedCase& row = GetParam();
  // Queued before the pick, because the box opens and is answered while activated is still being
  // handled.
  dialogs_->answerInput(row.answer);
  pick(QStringLiteral("User Defined"));

  // Settling the list and selection raises further Clicks inside the handler. If they were not
  // ignored, landing on "User Defined" again would ask a second time.
  ASSERT_EQ(inputs().size(), 1u) << "the Clicks raised by the handler itself are swallowed";
  EXPECT_EQ(inputs().front().text, "Enter a string to send");
  EXPECT_EQ(inputs().front().title, "QuorvaneTest");
  EXPECT_EQ(inputs().front().defaultText, "");
  const QComboBox& combo = child<QComboBox>("cboSendString");
  EXPECT_EQ(items(combo), row.list);
  EXPECT_EQ(combo.currentText(), row.selected);
  EXPECT_EQ(tag(), row.tag);
  EXPECT_FALSE(form_->clickGuard());
  EXPECT_EQ(form_->focusWidget(), &child<QPushButton>("cmdSendAString"));

  // Sends whatever the combo now shows, so in the rows that end on "User Defined" those very words
  // are sent.
  click("cmdSendAString");
  EXPECT_EQ(form_->caption(), "Quorvane2: " + row.selected);
}

// The list as loaded, expected again wherever the answer adds no item.
const QStringList kStart{"This is a test!!!", "User Defined"};

// New items sort without regard to case: "this one" falls between "This is a test!!!" and "User
// Defined", index 1, though by character code it would come last. Matching an existing item does
// regard case, so "user defined" is added as a third item, index 2. An exact match adds nothing
// and leaves "User Defined" selected at index 1. The labels become test names, so they must be
// unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Answers, UserDefinedTest,
    ::testing::Values(
        UserDefinedCase{"Cancelled", std::nullopt, kStart, "This is a test!!!", "0"},
        UserDefinedCase{"Empty", QString(""), kStart, "This is a test!!!", "0"},
        UserDefinedCase{"SortsFirst",
                        QString("Another"),
                        {"Another", "This is a test!!!", "User Defined"},
                        "Another",
                        "0"},
        UserDefinedCase{"SortsWithoutCase",
                        QString("this one"),
                        {"This is a test!!!", "this one", "User Defined"},
                        "this one",
                        "1"},
        UserDefinedCase{"SortsLast",
                        QString("zebra"),
                        {"This is a test!!!", "User Defined", "zebra"},
                        "zebra",
                        "2"},
        UserDefinedCase{"AlreadyListed", QString("This is a test!!!"), kStart, "User Defined", "1"},
        UserDefinedCase{"ItsOwnName", QString("User Defined"), kStart, "User Defined", "1"},
        UserDefinedCase{"CaseMatters",
                        QString("user defined"),
                        {"This is a test!!!", "User Defined", "user defined"},
                        "user defined",
                        "2"}),
    [](const ::testing::TestParamInfo<UserDefinedCase>& info) { return info.param.label; });

TEST_F(ConsoleTest, CancellingGoesBackToTheLastAcceptedPickNotToTheFirstItem) {
  dialogs_->answerInput(QStringLiteral("zebra"));
  pick(QStringLiteral("User Defined"));
  // "zebra" was added as the third item, so going back to index 2 can be told apart from a reset
  // to index 0.
  ASSERT_EQ(tag(), "2");
  pick(QStringLiteral("User Defined"));  // nothing queued: the box is cancelled
  EXPECT_EQ(child<QComboBox>("cboSendString").currentText(), "zebra");
  EXPECT_EQ(tag(), "2");

  // A pick from the keyboard is a pick too.
  QComboBox& combo = child<QComboBox>("cboSendString");
  combo.setFocus();
  // Home selects the first item and raises activated, so the handler runs as for a mouse pick. The
  // count of inputs stays at 2, as an ordinary item asks for nothing.
  QTest::keyClick(&combo, Qt::Key_Home);
  EXPECT_EQ(combo.currentText(), "This is a test!!!");
  EXPECT_EQ(tag(), "0");
  EXPECT_EQ(inputs().size(), 2u);
  EXPECT_EQ(form_->focusWidget(), &child<QPushButton>("cmdSendAString"));
}

// Dialogs that open a real modal box, so that what arrives while it is open runs in Qt's own
// nested loop, as it would for a person reading the box. The box polls for the moment to close.
class RealMessageBoxes final : public qt::Dialogs {
 public:
  // Runs once, inside the box's own event loop.
  std::function<void()> onOpen;
  // Asked every 10 ms while the box is open; left unset, only the safety net or a person closes
  // the box.
  std::function<bool()> closeWhen;
  QStringList texts;
  int lastResult = 0;

  void messageBox(QWidget* parent, const QString& text, MessageIcon, const QString&) override {
    texts << text;
    QMessageBox box(QMessageBox::Critical, qt::App::Title(), text, QMessageBox::Ok, parent);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &box, [this, &box] {
      if (closeWhen && closeWhen()) {
        box.done(QMessageBox::Ok);
      }
    });
    // The timer and its connection end with this call, and the box is their context object, so the
    // captured reference to box cannot be used after it is gone.
    poll.start(10);
    // A safety net only: the test fails if the box had to be closed this way.
    QTimer::singleShot(15000, &box, [&box] { box.done(-1); });
    // A zero delay queues the callback, and exec() below is what runs it. Called directly, it
    // would run before the box is open.
    if (onOpen) {
      QTimer::singleShot(0, &box, onOpen);
    }
    // Returns only when the box closes: Ok when closeWhen held, -1 when the safety net ended it,
    // which is how the test tells the two apart.
    lastResult = box.exec();
  }
  void messageBoxNoWait(QWidget*, const QString& text, MessageIcon, const QString&) override {
    texts << text;
  }
  std::optional<QString> inputBox(QWidget*, const QString&, const QString&,
                                  const QString&) override {
    return std::nullopt;
  }
  std::optional<QString> openFile(QWidget*, const qt::OpenFileRequest&) override {
    return std::nullopt;
  }
};

TEST_F(ConsoleTest, TextsFromOtherThreadsArriveWhileAModalBoxWaits) {
  qt::EventLoopGlue glue;
  auto real = std::make_unique<RealMessageBoxes>();
  RealMessageBoxes* boxes = real.get();
  // The scripted dialogs are held here and put back before TearDown, so the pointer in dialogs_
  // stays valid.
  std::unique_ptr<qt::Dialogs> scripted = qt::installDialogs(std::move(real));

  const winsys::Hwnd box = boxOf(form_->Quorvane1());
  // Starts as Timeout, so a sender that never ran cannot pass for one whose text was processed.
  std::atomic<winsys::SetTextStatus> status{winsys::SetTextStatus::Timeout};
  std::thread sender;
  // The thread starts only once the box is open, so its text can be handled by nothing but the
  // nested loop.
  boxes->onOpen = [&] {
    sender =
        std::thread([&] { status.store(activeWindowSystem().sendSetText(box, "while open")); });
  };
  boxes->closeWhen = [this] { return form_->caption() == "Quorvane1: while open"; };

  form_->Quorvane1().putString(id::kTargetWindowName, u"Nobody");
  // Does not return until the box has closed; everything between sending and closing happens
  // inside this click.
  click("cmdSendAString");
  // If no box opened, there is no thread, and join() would throw. The join also has to come before
  // the ASSERT below, which may leave the test: destroying a thread that is still joinable ends
  // the program.
  if (sender.joinable()) {
    sender.join();
  }
  // The boxes come back from the seam and live to the end of the test.
  const std::unique_ptr<qt::Dialogs> done = qt::installDialogs(std::move(scripted));

  ASSERT_EQ(boxes->texts.size(), 1);
  EXPECT_TRUE(boxes->texts.front().startsWith("Can't find a Quorvane control"));
  EXPECT_EQ(boxes->lastResult, QMessageBox::Ok) << "the text never arrived while the box was open";
  EXPECT_EQ(status.load(), winsys::SetTextStatus::Processed);
  EXPECT_EQ(form_->caption(), "Quorvane1: while open");
}

TEST(ConsoleWithoutControl, AnUnregisteredControlIsReportedWithTheCommandThatRegistersIt) {
  // The process id in the name keeps test programs that run at the same time out of each other's
  // folder.
  const std::filesystem::path empty =
      std::filesystem::temp_directory_path() / ("qv-console-empty-" + std::to_string(getpid()));
  std::filesystem::create_directories(empty);
  // Copied into a string, because the pointer from getenv may no longer hold after setenv changes
  // the variable.
  const std::string previous = getenv("QUORVANE_REGISTRY_DIR");
  setenv("QUORVANE_REGISTRY_DIR", empty.c_str(), 1);
  auto created = frmQuorvaneTest::create();
  // Restored before the first ASSERT, so that a failure here does not leave later tests with an
  // empty registry.
  setenv("QUORVANE_REGISTRY_DIR", previous.c_str(), 1);
  std::filesystem::remove_all(empty);

  ASSERT_FALSE(created.ok());
  EXPECT_THAT(created.error().message, ::testing::HasSubstr("quorvane register"));
}

TEST(DialogLog, OneLinePerFieldWhateverTheTextHolds) {
  // The backslash is doubled as well, so that a tab, written as \t, stays distinct from a
  // backslash and a t in the text itself.
  EXPECT_EQ(escapeLogField(QStringLiteral("a\tb\r\nc\\d")), "a\\tb\\r\\nc\\\\d");
  EXPECT_EQ(escapeLogField(QStringLiteral("plain")), "plain");
}

}  // namespace
}  // namespace qv::testconsole
