/*
 * Drives the viewer's form from start to shown file inside one process, with scripted dialogs in
 * place of real ones. A file reaches the form by the open dialog, by named arguments, by a drop,
 * or as a quoted path put into its control by another copy. The tests play a second copy by
 * starting the program again under the same name while the first form still lives, then check
 * which of the two shows the file. All copies in a test share one dialog recorder, so its lists
 * hold what each of them showed.
 */
#include "viewer/form1.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QUrl>
#include <QWindow>
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "control/quorvane_contract.h"
#include "platform/host/host_error.h"
#include "platform/qt/app.h"
#include "platform/winsys/window_system.h"
#include "tests/platform/qt/qt_unit_env.h"
#include "tests/support/scripted_dialogs.h"
#include "viewer/text_file.h"

namespace qv::viewer {
namespace {

namespace fs = std::filesystem;
namespace id = control::contract::quorvane_id;
using Kind = qt::ScriptedDialogs::Kind;

class Form1Test : public ::testing::Test {
 public:
  Form1Test() : dir_(fs::temp_directory_path() / ("qv-form1-" + std::to_string(getpid()))) {
    fs::create_directories(dir_);
    auto scripted = std::make_unique<qt::ScriptedDialogs>();
    // The raw pointer is taken before the move, because ownership passes to the installed dialogs;
    // the fixture only uses it to script answers and read what was shown.
    dialogs_ = scripted.get();
    qt::installDialogs(std::move(scripted));
    // Every test is a fresh program name: the in-process desktop remembers claims.
    program_ = QString("Solodoc-%1").arg(++programs_);
    startCopy();
  }
  ~Form1Test() override {
    // Test bodies have ended by now and their forms are gone, so nothing can still ask for a
    // dialog. The dialogs_ pointer must not be used after this.
    qt::installDialogs(nullptr);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // The rows of the message table build their paths here.
  QString file(const std::string& name, const std::string& bytes) {
    // Binary mode writes the bytes unchanged, which the size limit tests rely on. The stream is a
    // temporary, so the file is closed and complete before its path is returned.
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return QString::fromStdString(dir_ / name);
  }
  QString path(const std::string& name) const { return QString::fromStdString(dir_ / name); }

 protected:
  // Another start of the same program in this process.
  void startCopy() {
    qt::App::reset();
    qt::App::start(program_, "Solodoc");
  }

  // A failed creation is recorded as a test failure and gives null; the error text is read only in
  // that case.
  std::unique_ptr<Form1> form() {
    auto created = Form1::create();
    EXPECT_TRUE(created.ok()) << created.error().message;
    return created ? std::move(created).value() : nullptr;
  }

  // Looks at all dialogs shown so far in the test, by any copy.
  bool noFileDialog() const {
    return std::none_of(dialogs_->shown().begin(), dialogs_->shown().end(),
                        [](const auto& shown) { return shown.kind == Kind::OpenFile; });
  }

  // The boxes the form shows, after queued ones have had their turn.
  std::vector<qt::ScriptedDialogs::Shown> boxes() {
    // Some boxes are queued rather than shown at once, so reading the list without this step could
    // miss them.
    QCoreApplication::sendPostedEvents();
    return dialogs_->messages();
  }

  fs::path dir_;
  QString program_;
  qt::ScriptedDialogs* dialogs_ = nullptr;
  // Shared by every test in the process, so that no two fixtures get the same program name.
  static inline int programs_ = 0;
};

TEST_F(Form1Test, TheTextBoxFillsAFixedFormWithoutMinimiseOrMaximise) {
  auto form1 = form();
  ASSERT_NE(form1, nullptr);
  EXPECT_EQ(form1->windowTitle(), "Form1");
  EXPECT_EQ(form1->size(), QSize(474, 250));
  // Equal minimum and maximum sizes are what keep the user from resizing the form.
  EXPECT_EQ(form1->minimumSize(), form1->maximumSize());
  EXPECT_FALSE(form1->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(form1->windowFlags() & Qt::WindowMaximizeButtonHint);
  // The box lies whole inside the form, with the narrow margin the form gives it, and its
  // scroll bars are drawn inside it.
  const QRect box = form1->Text1().geometry();
  EXPECT_TRUE(form1->rect().contains(box));
  EXPECT_LT(form1->width() - box.width(), 30);
  EXPECT_LT(form1->height() - box.height(), 60);
  // The scroll bar's corner is mapped to the form's coordinates, the same ones the box's geometry
  // uses.
  EXPECT_TRUE(box.contains(form1->Text1().verticalScrollBar()->mapTo(form1.get(), QPoint(0, 0))));
  EXPECT_EQ(form1->Text1().toPlainText(), "Text1");
  EXPECT_EQ(form1->Text1().horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(form1->Text1().verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(form1->Text1().lineWrapMode(), QPlainTextEdit::NoWrap);
  // Creating the form does not show it; that is left to Form_Load, which may decide that this copy
  // has to leave.
  EXPECT_FALSE(form1->isVisible());
}

TEST_F(Form1Test, FirstCopyAsksInItsFolderAndShowsTheChosenFile) {
  auto form1 = form();
  const QString chosen = file("notes.txt", "line one\nline two");
  dialogs_->answerOpenFile(chosen);
  EXPECT_TRUE(form1->Form_Load());

  // Stops the test here if no dialog came, since the next line reads the first entry.
  ASSERT_EQ(dialogs_->shown().size(), 1u);
  const qt::OpenFileRequest& request = dialogs_->shown()[0].request;
  EXPECT_EQ(request.initialFolder, QCoreApplication::applicationDirPath());
  EXPECT_EQ(request.filterDescription, "Text Files (*.txt)");
  EXPECT_EQ(request.filterPattern, "*.txt");

  EXPECT_EQ(form1->Text1().toPlainText(), "line one\nline two");
  // Only the caption up to " at " is compared, because the rest is not known to the test.
  EXPECT_TRUE(form1->windowTitle().startsWith("Loaded: " + chosen + " at "))
      << form1->windowTitle().toStdString();
  EXPECT_TRUE(form1->isVisible());
  EXPECT_TRUE(boxes().empty());
}

TEST_F(Form1Test, CancelledDialogLeavesAnEmptyFormCaptionedForm1WithoutABox) {
  auto form1 = form();
  // No answer was scripted, so the dialog ends as cancelled. The copy still stays up, and the box
  // loses its starting text "Text1".
  EXPECT_TRUE(form1->Form_Load());
  EXPECT_EQ(form1->Text1().toPlainText(), "");
  EXPECT_EQ(form1->windowTitle(), "Form1");
  EXPECT_TRUE(boxes().empty());
}

TEST_F(Form1Test, AnyOtherFailureDuringLoadShowsTheErrorNumberAndKeepsTheCopy) {
  auto form1 = form();
  // The error is thrown from inside the open dialog, so it travels up through Form_Load, which has
  // to turn it into a box and still return true.
  dialogs_->whileShown([](const auto& shown) {
    if (shown.kind == Kind::OpenFile) {
      throw host::HostError(5, "Invalid procedure call or argument");
    }
  });
  EXPECT_TRUE(form1->Form_Load());
  const auto shown = boxes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, "Error 5\r\nInvalid procedure call or argument");
  EXPECT_EQ(shown[0].icon, qt::MessageIcon::Critical);
  // The box carries the title given to App::start, not the numbered program name.
  EXPECT_EQ(shown[0].title, "Solodoc");
}

TEST_F(Form1Test, LaterCopyHandsItsFileToTheRunningOneAndUnloadsUnshown) {
  auto running = form();
  dialogs_->answerOpenFile(file("first.txt", "first"));
  ASSERT_TRUE(running->Form_Load());
  // Minimised on purpose, so that the check further down can tell whether taking a file brings the
  // window back.
  running->setWindowState(Qt::WindowMinimized);

  startCopy();
  ASSERT_TRUE(qt::App::PrevInstance());
  auto later = form();
  const QString second = file("with space.txt", "second");
  dialogs_->answerOpenFile(second);
  // False tells the caller that this copy is to end. The running form already shows the file when
  // the call returns, so the test needs no event loop in between.
  EXPECT_FALSE(later->Form_Load());

  EXPECT_FALSE(later->isVisible());
  EXPECT_EQ(later->windowTitle(), "Form1");
  EXPECT_EQ(running->Text1().toPlainText(), "second");
  EXPECT_TRUE(running->windowTitle().startsWith("Loaded: " + second + " at "));
  EXPECT_FALSE(running->windowState() & Qt::WindowMinimized);
  EXPECT_TRUE(boxes().empty());
}

TEST_F(Form1Test, LaterCopyWithoutAReceiverShowsTheFileItself) {
  // No form is made before the next copy starts. PrevInstance is then true although nobody is
  // there to take a file, and the later copy must fall back to showing it.
  qt::App::start(program_);
  startCopy();
  ASSERT_TRUE(qt::App::PrevInstance());
  auto later = form();
  const QString lost = file("lost.txt", "lost");
  dialogs_->answerOpenFile(lost);
  EXPECT_TRUE(later->Form_Load());
  EXPECT_TRUE(later->isVisible());
  EXPECT_EQ(later->Text1().toPlainText(), "lost");
  EXPECT_TRUE(later->windowTitle().startsWith("Loaded: " + lost + " at "));
  EXPECT_TRUE(boxes().empty());
}

TEST_F(Form1Test, FilesNamedAreShownInTurnWithoutTheDialog) {
  auto form1 = form();
  const QString last = file("last.txt", "last");
  // The missing file stands between two good ones, so a load that stopped at the first failure
  // would leave "first" on show instead of "last".
  EXPECT_TRUE(form1->Form_Load({file("first.txt", "first"), path("missing.txt"), last}));

  EXPECT_TRUE(noFileDialog());
  EXPECT_EQ(form1->Text1().toPlainText(), "last");
  EXPECT_TRUE(form1->windowTitle().startsWith("Loaded: " + last + " at "));
  // Every file was tried: the one that is missing said so, without holding up the rest.
  const auto shown = boxes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(shown[0].text.contains(path("missing.txt"))) << shown[0].text.toStdString();
  // The box must not have waited for an answer, or the files after the missing one would be held
  // up until somebody closed it.
  EXPECT_FALSE(shown[0].waited);
}

TEST_F(Form1Test, ANamedFileThatCannotBeReadLeavesTheFirstCopyUpAndEmpty) {
  auto form1 = form();
  // A named file that fails does not lead to the open dialog; the copy stays up empty, with one
  // box to say why.
  EXPECT_TRUE(form1->Form_Load({path("missing.txt")}));
  EXPECT_TRUE(noFileDialog());
  EXPECT_EQ(form1->windowTitle(), "Form1");
  EXPECT_EQ(form1->Text1().toPlainText(), "");
  ASSERT_EQ(boxes().size(), 1u);
}

TEST_F(Form1Test, LaterCopyHandsEveryNamedFileOverInTurnAndAsksForNone) {
  auto running = form();
  dialogs_->answerOpenFile(file("first.txt", "first"));
  ASSERT_TRUE(running->Form_Load());

  startCopy();
  auto later = form();
  const QString last = file("last.txt", "last");
  // The missing file comes first, so a failure on it must neither stop the next file from being
  // handed over nor make the later copy stay.
  EXPECT_FALSE(later->Form_Load({path("missing.txt"), last}));

  // The recorder also holds the dialog of the running copy's own load, hence one and not none.
  EXPECT_EQ(std::count_if(dialogs_->shown().begin(), dialogs_->shown().end(),
                          [](const auto& shown) { return shown.kind == Kind::OpenFile; }),
            1)
      << "only the running copy's own dialog";
  EXPECT_FALSE(later->isVisible());
  EXPECT_EQ(running->Text1().toPlainText(), "last");
  EXPECT_TRUE(running->windowTitle().startsWith("Loaded: " + last + " at "));
  const auto shown = boxes();
  // Both copies record into the same list, so this also shows that a missing file is reported once
  // and not by each copy.
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(shown[0].text.contains(path("missing.txt"))) << shown[0].text.toStdString();
}

// What a drag carries, and what the window does with it once it is dropped on the text box.
struct Drag {
  const char* what;
  // Gets the fixture so that a row can create its files when the test runs; the table itself is
  // built before there is any folder.
  std::function<void(Form1Test&, QMimeData&)> fill;
  const char* shows;  // the loaded file's text; else what Text1's text starts with after the drop
  bool taken;         // the window took the drag as files; else the text box had it, as before
};

// Form1Test already derives from the test base class, so only the parameter interface is added
// here; a second test base would make the class ambiguous.
class Form1Drops : public Form1Test, public ::testing::WithParamInterface<Drag> {};

TEST_P(Form1Drops, LocalFilesAreLoadedAsTheDialogWould) {
  auto form1 = form();
  // A widget has its native window only once it has been shown, and the events below are sent to
  // that window.
  form1->show();
  // Stands for text that was there before the drop, so a refused drag can be told from a load.
  form1->Text1().setPlainText("kept");
  QMimeData data;
  GetParam().fill(*this, data);
  // Delivered to the window, as the platform does: Qt finds the part under the point.
  QWindow* window = form1->windowHandle();
  ASSERT_NE(window, nullptr);
  const QPointF at = form1->Text1().geometry().center();
  QDragEnterEvent enter(at.toPoint(), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                        Qt::NoModifier);
  // The enter event goes before the drop, as in a real drag, since that is where the form says
  // whether it wants the data.
  QCoreApplication::sendEvent(window, &enter);
  if (GetParam().taken) {
    EXPECT_TRUE(enter.isAccepted());
    // Both copy and move are offered. Accepting a move could make the source delete its file after
    // the drop.
    EXPECT_EQ(enter.dropAction(), Qt::CopyAction) << "a file dropped here is never moved";
  }
  QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(window, &drop);

  if (GetParam().taken) {
    EXPECT_EQ(form1->Text1().toPlainText(), GetParam().shows);
    // In rows that are taken, the one string serves as both file name and content, so each of
    // those files must hold exactly its own name.
    EXPECT_TRUE(form1->windowTitle().startsWith("Loaded: " + path(GetParam().shows)))
        << form1->windowTitle().toStdString();
  } else {
    // Only the start is compared, because the text box may handle the drop itself and add text
    // after "kept".
    EXPECT_TRUE(form1->Text1().toPlainText().startsWith(GetParam().shows))
        << form1->Text1().toPlainText().toStdString();
    EXPECT_EQ(form1->windowTitle(), "Form1");
  }
  EXPECT_TRUE(boxes().empty());
}

// With no host the URL names a file on this machine. A host is set only to test how the form
// treats "localhost" and foreign names.
QUrl fileUrl(const QString& path, const QString& host = {}) {
  QUrl url = QUrl::fromLocalFile(path);
  url.setHost(host);
  return url;
}

INSTANTIATE_TEST_SUITE_P(
    Drags, Form1Drops,
    ::testing::Values(
        Drag{"OneFile",
             [](Form1Test& t, QMimeData& d) {
               d.setUrls({fileUrl(t.file("dropped.txt", "dropped.txt"))});
             },
             "dropped.txt", true},
        Drag{"NameWithSpacesAndPercent",
             [](Form1Test& t, QMimeData& d) {
               // The percent sign is encoded in the URL and must come back as a plain character; a
               // name decoded twice or not at all would not be found.
               d.setUrls({fileUrl(t.file("a 100% b.txt", "a 100% b.txt"))});
             },
             "a 100% b.txt", true},
        Drag{"SeveralFilesTheLastStays",
             [](Form1Test& t, QMimeData& d) {
               // Both files are loaded in the order of the list, so the second is the one left on
               // show.
               d.setUrls(
                   {fileUrl(t.file("one.txt", "one.txt")), fileUrl(t.file("two.txt", "two.txt"))});
             },
             "two.txt", true},
        Drag{"LocalhostAndAWebPage",
             [](Form1Test& t, QMimeData& d) {
               // The web address is passed over without a box, and the file after it is still
               // loaded, as "localhost" counts as this machine.
               d.setUrls({QUrl("https://example.org/x.txt"),
                          fileUrl(t.file("here.txt", "here.txt"), "localhost")});
             },
             "here.txt", true},
        // Its path names some other file on this machine, or none.
        Drag{"FileOfAnotherHost",
             [](Form1Test& t, QMimeData& d) {
               // The file does exist here, so it is the host alone that keeps it from being
               // loaded.
               d.setUrls({fileUrl(t.file("there.txt", "there.txt"), "elsewhere.invalid")});
             },
             "kept", false},
        Drag{"WebPageOnly",
             [](Form1Test&, QMimeData& d) { d.setUrls({QUrl("https://example.org/x.txt")}); },
             "kept", false},
        Drag{"TextGoesIntoTheBox", [](Form1Test&, QMimeData& d) { d.setText("kept"); }, "keptkept",
             false}),
    [](const auto& info) { return std::string(info.param.what); });

// The desktop of the test, except that a set-text to one window ends as the case says:
// forwarded first where the running copy is to have the text, answered with the status.
class SendOutcomeDesktop final : public winsys::WindowSystem {
 public:
  explicit SendOutcomeDesktop(std::shared_ptr<winsys::WindowSystem> inner)
      : inner_(std::move(inner)) {}

  // Holds one window at a time: a new call replaces the earlier case. Texts sent to other windows
  // go through as usual.
  void answer(winsys::Hwnd window, winsys::SetTextStatus status, bool forward) {
    window_ = window;
    status_ = status;
    forward_ = forward;
  }

  std::string_view name() const override { return inner_->name(); }
  void enumWindows(winsys::EnumProc proc, int32_t param) override {
    inner_->enumWindows(proc, param);
  }
  void enumChildWindows(winsys::Hwnd parent, winsys::EnumProc proc, int32_t param) override {
    inner_->enumChildWindows(parent, proc, param);
  }
  winsys::Hwnd getParent(winsys::Hwnd window) override { return inner_->getParent(window); }
  winsys::Hwnd getWindow(winsys::Hwnd window, int32_t command) override {
    return inner_->getWindow(window, command);
  }
  std::string getClassName(winsys::Hwnd window) override { return inner_->getClassName(window); }
  int32_t getWindowTextLength(winsys::Hwnd window) override {
    return inner_->getWindowTextLength(window);
  }
  std::string getWindowText(winsys::Hwnd window) override { return inner_->getWindowText(window); }
  winsys::SetTextStatus sendSetText(winsys::Hwnd window, std::string_view text) override {
    // Until answer() is called window_ is 0, so sends to real windows pass straight to the inner
    // desktop.
    if (window != window_) {
      return inner_->sendSetText(window, text);
    }
    // A forwarded text still reaches the box, but the scripted answer stands in for the
    // box's own.
    if (forward_) {
      // The real outcome is dropped on purpose. The sender has to act on the scripted status
      // alone, even if the two differ.
      static_cast<void>(inner_->sendSetText(window, text));
    }
    return status_;
  }
  winsys::Hwnd createWindow(const winsys::WindowSpec& spec) override {
    return inner_->createWindow(spec);
  }
  void destroyWindow(winsys::Hwnd window) override { inner_->destroyWindow(window); }
  void setCaption(winsys::Hwnd window, std::string_view caption) override {
    inner_->setCaption(window, caption);
  }
  void setHidden(winsys::Hwnd window, bool hidden) override { inner_->setHidden(window, hidden); }
  void setParent(winsys::Hwnd window, winsys::Hwnd parent) override {
    inner_->setParent(window, parent);
  }
  void setTextHook(winsys::Hwnd window, winsys::TextHook hook) override {
    inner_->setTextHook(window, std::move(hook));
  }
  bool isWindow(winsys::Hwnd window) override { return inner_->isWindow(window); }
  std::optional<winsys::WindowOwner> windowOwner(winsys::Hwnd window) override {
    return inner_->windowOwner(window);
  }
  int pump() override { return inner_->pump(); }
  void waitForWork(std::chrono::milliseconds timeout) override { inner_->waitForWork(timeout); }
  qv::winsys::WaitHandle workHandle() override { return inner_->workHandle(); }
  bool isSending() override { return inner_->isSending(); }
  bool claimInstance(std::string_view name, std::string_view id, winsys::ClaimMode mode) override {
    return inner_->claimInstance(name, id, mode);
  }
  void setInstanceBox(std::string_view name, std::string_view id, winsys::Hwnd box) override {
    inner_->setInstanceBox(name, id, box);
  }
  winsys::InstanceHolder instanceHolder(std::string_view name, std::string_view id) override {
    return inner_->instanceHolder(name, id);
  }

 private:
  std::shared_ptr<winsys::WindowSystem> inner_;
  winsys::Hwnd window_ = 0;
  winsys::SetTextStatus status_ = winsys::SetTextStatus::Processed;
  bool forward_ = true;
};

// The mailbox of a control: the text box at the bottom of its published tree.
winsys::Hwnd boxOf(const qt::ControlSite& site) {
  winsys::Hwnd window = site.hostWindow();
  // Takes three steps down from the control's host window, each to the first child. The count
  // matches the depth of the published tree and has to change along with it.
  for (int level = 0; level < 3; ++level) {
    window = winsys::activeWindowSystem().getWindow(window, winsys::GW_CHILD);
  }
  return window;
}

struct HandOver {
  const char* what;
  winsys::SetTextStatus status;
  bool running;    // the running copy gets the text before the answer comes
  bool takenOver;  // the later copy leaves; otherwise it shows the file itself
};

class Form1HandOver : public Form1Test, public ::testing::WithParamInterface<HandOver> {
 protected:
  void SetUp() override {
    // Installing null hands back the desktop in use, which is then wrapped and put in place again.
    // Starts made in the fixture's constructor went to that inner desktop, and the wrapper
    // forwards claims to it, so they still hold.
    inner_ = winsys::installWindowSystem(nullptr);
    desktop_ = std::make_shared<SendOutcomeDesktop>(inner_);
    winsys::installWindowSystem(desktop_);
  }
  // Runs after the test's forms are gone and before the fixture's destructor, so the plain desktop
  // is back for the next test.
  void TearDown() override { winsys::installWindowSystem(inner_); }

  std::shared_ptr<winsys::WindowSystem> inner_;
  std::shared_ptr<SendOutcomeDesktop> desktop_;
};

TEST_P(Form1HandOver, ALaterCopyLeavesOnlyWhenTheRunningCopyTookItsFile) {
  auto running = form();
  dialogs_->answerOpenFile(file("first.txt", "first"));
  ASSERT_TRUE(running->Form_Load());
  // Kept whole, so that a failed hand-over can be shown to leave the caption exactly as it was.
  const QString runningCaption = running->windowTitle();

  // Scripted only now, as the running form and its box must exist before the box can be looked up.
  desktop_->answer(boxOf(running->Quorvane1()), GetParam().status, GetParam().running);
  startCopy();
  ASSERT_TRUE(qt::App::PrevInstance());
  auto later = form();
  const QString second = file("second.txt", "second");
  dialogs_->answerOpenFile(second);
  const bool stays = later->Form_Load();

  EXPECT_EQ(stays, !GetParam().takenOver);
  EXPECT_EQ(later->isVisible(), !GetParam().takenOver);
  if (GetParam().takenOver) {
    EXPECT_EQ(later->windowTitle(), "Form1");
  } else {
    EXPECT_EQ(later->Text1().toPlainText(), "second");
    EXPECT_TRUE(later->windowTitle().startsWith("Loaded: " + second + " at "));
  }
  // What the running copy shows depends on whether the text was forwarded; what the later copy
  // does depends on the status.
  EXPECT_EQ(running->Text1().toPlainText(), GetParam().running ? "second" : "first");
  if (!GetParam().running) {
    EXPECT_EQ(running->windowTitle(), runningCaption);
  }
  // A failed hand-over is no error to the user: the later copy shows the file itself and no box
  // appears.
  EXPECT_TRUE(boxes().empty());
}

// Only Processed and Accepted let the later copy leave. With the other four the text is not
// forwarded, so the file would be shown nowhere if that copy left too.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, Form1HandOver,
    ::testing::Values(HandOver{"Processed", winsys::SetTextStatus::Processed, true, true},
                      HandOver{"Accepted", winsys::SetTextStatus::Accepted, true, true},
                      HandOver{"TimedOut", winsys::SetTextStatus::Timeout, false, false},
                      HandOver{"Busy", winsys::SetTextStatus::Busy, false, false},
                      HandOver{"WindowGone", winsys::SetTextStatus::NoWindow, false, false},
                      HandOver{"Disconnected", winsys::SetTextStatus::Disconnected, false, false}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(Form1Test, AFileAsLargeAsTheViewerOpensIsShownWhole) {
  std::string lines;
  // Each pass adds 80 bytes. For the limit of 1048576 bytes it takes 13108 passes, which give
  // 1048640, and the cut below brings that down to the exact limit, with a last line of 16
  // characters.
  while (lines.size() < static_cast<std::size_t>(kMaxTextFileBytes)) {
    lines += std::string(79, 'y') + '\n';
  }
  lines.resize(static_cast<std::size_t>(kMaxTextFileBytes));
  const QString limit = file("limit.txt", lines);
  auto form1 = form();
  dialogs_->answerOpenFile(limit);
  ASSERT_TRUE(form1->Form_Load());
  // Every byte is plain ASCII, so the number of characters shown must equal the number of bytes in
  // the file.
  EXPECT_EQ(form1->Text1().toPlainText().size(), kMaxTextFileBytes);
  EXPECT_TRUE(form1->windowTitle().startsWith("Loaded: " + limit + " at "));
  EXPECT_TRUE(boxes().empty());
}

// What arrives in MessageReceived, and whether it loads a file or is refused with a box.
struct Message {
  const char* what;
  // Runs inside the test, so that a row can create the file it names in the fixture's folder.
  std::function<QString(Form1Test&)> text;
  // Null and "" differ: the empty file's row has "" because it does load and leaves the box empty.
  const char* loads;   // the text Text1 then shows; null: nothing changes
  const char* reason;  // part of the box's text; null: no box
};

class Form1Messages : public Form1Test, public ::testing::WithParamInterface<Message> {};

TEST_P(Form1Messages, LoadOrKeepWhatIsShown) {
  auto form1 = form();
  // Caption and text get known values first, so that a message which is ignored or refused can be
  // shown to change neither.
  form1->setWindowTitle("before");
  form1->Text1().setPlainText("kept");
  const QString text = GetParam().text(*this);
  // The first delivery of a process opens what the run time makes lazily; count after it.
  form1->Quorvane1().putString(id::kCmdString, u"warm up");
  // Taken after the row has made its file, so that only descriptors left open by the delivery
  // itself can change the count.
  const int descriptors = test::openDescriptorCount();

  form1->Quorvane1().putString(id::kCmdString, text.toStdU16String());

  const auto shown = boxes();
  if (GetParam().loads != nullptr) {
    EXPECT_EQ(form1->Text1().toPlainText(), GetParam().loads);
    // Drops the first and last character, which takes the quotes off a quoted path. The row ab"cd
    // has none there, so its box is expected to name b"c instead.
    EXPECT_TRUE(form1->windowTitle().startsWith("Loaded: " + text.mid(1, text.size() - 2)))
        << form1->windowTitle().toStdString();
  } else {
    EXPECT_EQ(form1->Text1().toPlainText(), "kept");
    EXPECT_EQ(form1->windowTitle(), "before");
  }
  if (GetParam().reason != nullptr) {
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].icon, qt::MessageIcon::Critical);
    // The sender waits while its text is being handled, so the box has to be queued and the call
    // has to return first.
    EXPECT_FALSE(shown[0].waited) << "a modal box would hold up the peer that sent the path";
    EXPECT_TRUE(shown[0].text.contains(text.mid(1, text.size() - 2)))
        << shown[0].text.toStdString();
    EXPECT_TRUE(shown[0].text.contains(GetParam().reason)) << shown[0].text.toStdString();
  } else {
    EXPECT_TRUE(shown.empty());
  }
  // Loading and refusing must both close whatever they opened; a file left open on an error path
  // would show up here.
  EXPECT_EQ(test::openDescriptorCount(), descriptors);
}

// A text without a path in it, a plain word or a lone quote, is ignored without a box. Any other
// text here is taken as a path and either loads or gives a reason. The spaces inside the quotes
// belong to the file name and must not be trimmed.
INSTANTIATE_TEST_SUITE_P(
    Texts, Form1Messages,
    ::testing::Values(
        Message{"PlainWord", [](Form1Test&) { return QString("word"); }, nullptr, nullptr},
        Message{"LoneQuote", [](Form1Test&) { return QString("\""); }, nullptr, nullptr},
        Message{"PathWithSpaces",
                [](Form1Test& t) { return '"' + t.file(" spaced name .txt", "spaced") + '"'; },
                "spaced", nullptr},
        Message{"EmptyFile", [](Form1Test& t) { return '"' + t.file("empty.txt", "") + '"'; }, "",
                nullptr},
        Message{"QuoteOnlyInTheMiddle", [](Form1Test&) { return QString("ab\"cd"); }, nullptr,
                "no such file"},
        Message{"MissingFile", [](Form1Test& t) { return '"' + t.path("missing.txt") + '"'; },
                nullptr, "no such file"},
        Message{"Folder", [](Form1Test& t) { return '"' + t.path("") + '"'; }, nullptr, "folder"},
        Message{"LargerThanTheViewerOpens",
                [](Form1Test& t) {
                  // One byte over the limit, 1048577, is the smallest size that must be refused;
                  // the test of the largest file covers the other side.
                  return '"' +
                         t.file("large.txt",
                                std::string(static_cast<std::size_t>(kMaxTextFileBytes) + 1, 'x')) +
                         '"';
                },
                nullptr, "1.0 MiB (1048577 bytes), larger than the 1 MiB this viewer opens"},
        Message{"Fifo",
                [](Form1Test& t) {
                  // Opening a pipe for reading normally waits until somebody writes to it. Nobody
                  // does here, so a viewer that simply opened the path would hang the test instead
                  // of giving a reason.
                  const QString fifo = t.path("fifo.txt");
                  mkfifo(fifo.toLocal8Bit().constData(), 0600);
                  return '"' + fifo + '"';
                },
                nullptr, "pipe"}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace qv::viewer
