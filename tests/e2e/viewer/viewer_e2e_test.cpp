#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "tests/e2e/support/desktop_session.h"
#include "tests/e2e/viewer/viewer_windows.h"
#include "tests/support/child_process.h"

namespace qv::e2e {
namespace {

namespace fs = std::filesystem;

class ViewerTest : public ::testing::Test {
 protected:
  // The desktop is made by the first test that needs it: a desktop that cannot be made then
  // fails that test, where a failure in SetUpTestSuite would only have skipped them all.
  void SetUp() override {
    if (session_ == nullptr) {
      session_ = new DesktopSession();
    }
  }
  static void TearDownTestSuite() {
    delete session_;
    session_ = nullptr;
  }

  DesktopSession& session() { return *session_; }

  std::string file(const std::string& name, const std::string& text) {
    return scratchFile(session(), name, text);
  }

  std::optional<std::string> form(const Program& viewer) { return viewerForm(session(), viewer); }

  bool captionIs(const Program& viewer, const std::string& caption) {
    const auto window = form(viewer);
    return window && session().caption(*window) == caption;
  }

  bool showsFile(const Program& viewer, const std::string& path) {
    const auto window = form(viewer);
    return window && session().mapState(*window) == "IsViewable" &&
           session().caption(*window).rfind("Loaded: " + path + " at ", 0) == 0;
  }

  // A first copy that shows a file.
  std::unique_ptr<Program> firstCopyShowing(const std::string& path) {
    auto viewer = session().start("Solodoc");
    EXPECT_TRUE(session().chooseFile(viewer->pid(), path));
    EXPECT_TRUE(waitFor([&] { return showsFile(*viewer, path); }));
    return viewer;
  }

  static inline DesktopSession* session_ = nullptr;
};

class FirstStart : public ViewerTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(FirstStart, ShowsTheChosenFileInItsOnlyWindow) {
  const std::string path = file(GetParam(), "some text\n");
  auto viewer = firstCopyShowing(path);
  EXPECT_EQ(session().viewableWindows(viewer->pid()).size(), 1u) << "a box or dialog is left";
}

INSTANTIATE_TEST_SUITE_P(Files, FirstStart,
                         ::testing::Values("plain.txt", "name with spaces.txt", "empty.txt"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           name = name.substr(0, name.find('.'));
                           std::replace(name.begin(), name.end(), ' ', '_');
                           return name;
                         });

TEST_F(ViewerTest, FirstStartCancelledOpensEmptyCaptionedForm1WithoutABox) {
  auto viewer = session().start("Solodoc");
  ASSERT_TRUE(session().cancelDialog(viewer->pid()));
  ASSERT_TRUE(waitFor([&] {
    const auto window = form(*viewer);
    return window && session().mapState(*window) == "IsViewable";
  }));
  EXPECT_TRUE(captionIs(*viewer, "Form1"));
  EXPECT_EQ(session().viewableWindows(viewer->pid()).size(), 1u);
  EXPECT_TRUE(viewer->alive());
}

TEST_F(ViewerTest, SecondStartHandsItsFileOverAndLeavesWithoutShowingItsForm) {
  auto first = firstCopyShowing(file("first.txt", "first"));
  const std::string second = file("second one.txt", "second");

  auto later = session().start("Solodoc");
  ASSERT_TRUE(session().waitForDialog(later->pid()));
  const auto laterForm = form(*later);
  ASSERT_TRUE(laterForm);
  EXPECT_EQ(session().mapState(*laterForm), "IsUnMapped");
  ASSERT_TRUE(session().chooseFile(later->pid(), second));

  EXPECT_EQ(later->wait(), 0);
  EXPECT_TRUE(waitFor([&] { return showsFile(*first, second); }));
  EXPECT_TRUE(first->alive());
}

TEST_F(ViewerTest, FirstCopyNamedAFileShowsItWithoutADialog) {
  const std::string path = file("named.txt", "named");
  auto viewer = session().start("Solodoc", {path});
  ASSERT_TRUE(waitFor([&] { return showsFile(*viewer, path); }));
  EXPECT_TRUE(session().windows(viewer->pid(), "^Open$").empty());
  EXPECT_EQ(session().viewableWindows(viewer->pid()).size(), 1u);
}

TEST_F(ViewerTest, LaterCopyNamedAFileHandsItOverAndLeavesWithoutADialog) {
  const std::string first = file("named first.txt", "first");
  auto running = session().start("Solodoc", {first});
  ASSERT_TRUE(waitFor([&] { return showsFile(*running, first); }));

  const std::string second = file("named second.txt", "second");
  // A dialog would wait for a person: a copy that asked for one would not end.
  auto later = session().start("Solodoc", {second});
  EXPECT_EQ(later->wait(), 0);
  EXPECT_TRUE(waitFor([&] { return showsFile(*running, second); }));
  EXPECT_EQ(session().viewableWindows(running->pid()).size(), 1u);
}

// Names as a shell in the later copy's working folder gives them, and the file each names.
struct Named {
  const char* what;
  std::vector<std::string> args;
  const char* file;  // under the scratch folder
};

class NamedInItsFolder : public ViewerTest, public ::testing::WithParamInterface<Named> {};

TEST_P(NamedInItsFolder, TheRunningCopyLoadsTheFileTheLaterCopyMeant) {
  // The running copy works in another folder than the later one.
  auto running = firstCopyShowing(file("elsewhere.txt", "elsewhere"));
  fs::create_directories(session().scratch() / "sub");
  const std::string meant = file(GetParam().file, "meant");

  std::vector<std::string> argv{"/bin/sh",
                                "-c",
                                "cd \"$1\" && shift && exec \"$@\"",
                                "sh",
                                session().scratch(),
                                DesktopSession::program("Solodoc")};
  argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
  Program later(argv);
  EXPECT_EQ(later.wait(), 0);
  EXPECT_TRUE(waitFor([&] { return showsFile(*running, meant); }))
      << session().caption(*form(*running));
}

INSTANTIATE_TEST_SUITE_P(
    Names, NamedInItsFolder,
    ::testing::Values(Named{"Relative", {"sub/relative.txt"}, "sub/relative.txt"},
                      Named{"DashAfterTheEndOfOptions", {"--", "-v.txt"}, "-v.txt"},
                      Named{"LooksLikeAQtOption", {"--", "-reverse"}, "-reverse"}),
    [](const auto& info) { return std::string(info.param.what); });

// Command lines, run by a shell, that name no file the viewer can tell: refused with status 2
// and a reason, even where a file of that name exists.
struct Refused {
  const char* what;
  const char* script;  // "$1" is the viewer, "$2" the scratch folder
  const char* reason;
};

class RefusedCommandLine : public ViewerTest, public ::testing::WithParamInterface<Refused> {};

TEST_P(RefusedCommandLine, EndsWithStatus2AndSaysWhy) {
  file("-x.txt", "dash");
  const CommandResult refused = run({"/bin/sh", "-c", std::string(GetParam().script) + " 2>&1",
                                     "sh", DesktopSession::program("Solodoc"), session().scratch()},
                                    30s);
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.text().find(GetParam().reason), std::string::npos) << refused.text();
}

INSTANTIATE_TEST_SUITE_P(
    Lines, RefusedCommandLine,
    ::testing::Values(
        Refused{"DashNameBeforeTheEndOfOptions", "cd \"$2\" && exec \"$1\" -x.txt",
                "goes after \"--\""},
        // A relative name would be taken in some other folder.
        Refused{"RelativeNameInAFolderThatIsGone",
                "cd \"$2\" && mkdir gone && cd gone && rmdir ../gone && exec \"$1\" a.txt",
                "the working folder is gone"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(ViewerTest, ANamedFileThatCannotBeReadKeepsEitherCopyUpWithABox) {
  const std::string missing = (session().scratch() / "not there.txt").string();
  auto running = session().start("Solodoc", {missing});
  std::optional<std::string> box;
  ASSERT_TRUE(waitFor(
      [&] { return (box = session().visibleWindow(running->pid(), "^Solodoc$")).has_value(); }));
  EXPECT_TRUE(captionIs(*running, "Form1"));
  ASSERT_EQ(run({"xdotool", "windowfocus", "--sync", *box}).status, 0);
  ASSERT_EQ(run({"xdotool", "key", "Return"}).status, 0);
  ASSERT_TRUE(waitFor([&] { return !session().visibleWindow(running->pid(), "^Solodoc$"); }));

  // Handed over, the same name is refused by the running copy, and the later copy is done.
  auto later = session().start("Solodoc", {missing});
  EXPECT_EQ(later->wait(), 0);
  EXPECT_TRUE(
      waitFor([&] { return session().visibleWindow(running->pid(), "^Solodoc$").has_value(); }));
  EXPECT_TRUE(running->alive());
  EXPECT_TRUE(captionIs(*running, "Form1"));
}

// A file dragged from another program with the pointer, over the X drag-and-drop protocol,
// and dropped on the viewer's text box.
TEST_F(ViewerTest, AFileDroppedOnTheWindowIsLoadedAsTheDialogWould) {
  auto viewer = firstCopyShowing(file("before the drop.txt", "before"));
  const std::string dropped = file("dropped here.txt", "dropped");
  test::ChildProcess source({DRAG_SOURCE_PATH, dropped});
  ASSERT_EQ(source.readLine(), "ready");
  std::optional<std::string> from;
  ASSERT_TRUE(waitFor(
      [&] { return (from = session().visibleWindow(source.pid(), "^drag source$")).has_value(); }));
  const std::string to = *form(*viewer);

  ASSERT_EQ(run({"xdotool", "mousemove", "--sync", "--window", *from, "60", "60"}).status, 0);
  ASSERT_EQ(run({"xdotool", "mousedown", "1"}).status, 0);
  // The viewer says it takes the drag once the pointer is over it; each move is one more
  // chance for that answer to come back.
  bool accepted = false;
  for (int step = 0; step < 60 && !accepted; ++step) {
    run({"xdotool", "mousemove", "--window", to, std::to_string(100 + step % 20 * 10), "100"});
    accepted = source.readLine(250ms) == "accepted";
  }
  run({"xdotool", "mouseup", "1"});
  // Away from every window, so that no later test finds the pointer over its own.
  run({"xdotool", "mousemove", "1023", "767"});
  ASSERT_TRUE(accepted) << "the viewer did not take the drag";
  EXPECT_EQ(source.readLine(), "copy");
  EXPECT_TRUE(waitFor([&] { return showsFile(*viewer, dropped); }));
  EXPECT_EQ(session().viewableWindows(viewer->pid()).size(), 1u);
}

// The text box of a viewer's control, from the list every control answers.
std::optional<std::string> boxOf(const Program& viewer) {
  const std::string owner = "\tpid:" + std::to_string(viewer.pid());
  for (const std::string& line : run({DesktopSession::program("quorvane"), "list"}).lines) {
    const auto at = line.find("\thwnd:");
    if (line.rfind("Quorvane1\t", 0) == 0 && at != std::string::npos &&
        line.find(owner) != std::string::npos) {
      return line.substr(at + 6, line.find('\t', at + 1) - at - 6);
    }
  }
  return std::nullopt;
}

int controlsNamedQuorvane1() {
  int count = 0;
  for (const std::string& line : run({DesktopSession::program("quorvane"), "list"}).lines) {
    count += line.rfind("Quorvane1\t", 0) == 0 ? 1 : 0;
  }
  return count;
}

bool stopped(const Program& program) {
  std::ifstream stat("/proc/" + std::to_string(program.pid()) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'T';
}

TEST_F(ViewerTest, ALaterCopyShowsItsFileItselfWhenTheRunningCopyIsStopped) {
  const std::string running = file("running.txt", "running");
  auto first = firstCopyShowing(running);
  const auto firstBox = boxOf(*first);
  ASSERT_TRUE(firstBox);
  const std::string before = session().caption(*form(*first));
  first->signal(SIGSTOP);
  ASSERT_TRUE(waitFor([&] { return stopped(*first); }));

  const std::string mine = file("kept by the later copy.txt", "mine");
  auto later = session().start("Solodoc");
  ASSERT_TRUE(session().chooseFile(later->pid(), mine));
  // The hand-over waits out its bound, then the later copy opens the file as a first would.
  EXPECT_TRUE(waitFor([&] { return showsFile(*later, mine); }, 20s));
  EXPECT_TRUE(later->alive());
  EXPECT_EQ(session().viewableWindows(later->pid()).size(), 1u);

  // Resumed, the first copy never loads the text its peer withdrew: a text sent after it
  // reaches the first copy only once everything before it was handled.
  first->signal(SIGCONT);
  const CommandResult probe =
      run({DesktopSession::program("quorvane"), "send", "--hwnd", *firstBox, "probe"});
  EXPECT_EQ(probe.status, 0) << probe.text();
  EXPECT_EQ(session().caption(*form(*first)), before);
  EXPECT_TRUE(showsFile(*later, mine));
}

TEST_F(ViewerTest, ACopyThatShowedItsFileAfterAFailedHandOverIsTheOneCopyFromThenOn) {
  auto first = firstCopyShowing(file("stuck.txt", "stuck"));
  first->signal(SIGSTOP);
  ASSERT_TRUE(waitFor([&] { return stopped(*first); }));

  const std::string mine = file("second shows it.txt", "second");
  auto second = session().start("Solodoc");
  ASSERT_TRUE(session().chooseFile(second->pid(), mine));
  // The hand-over is under way, waiting on the stopped copy, when that copy dies.
  first->signal(SIGKILL);
  EXPECT_EQ(first->wait(), -1);
  ASSERT_TRUE(waitFor([&] { return showsFile(*second, mine); }, 20s));

  const std::string third = file("third hands it over.txt", "third");
  auto later = session().start("Solodoc");
  ASSERT_TRUE(session().chooseFile(later->pid(), third));
  EXPECT_EQ(later->wait(), 0) << "the third copy ran on its own";
  EXPECT_TRUE(waitFor([&] { return showsFile(*second, third); }));
  EXPECT_TRUE(second->alive());
}

// Ways the running copy can end between a later copy's start, which found it running, and
// that copy's hand-over.
struct Ending {
  const char* what;
  std::function<void(DesktopSession&, Program& viewer, const std::string& form)> end;
};

class RunningCopyGone : public ViewerTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(RunningCopyGone, BeforeTheHandOverTheLaterCopyShowsItsFileItself) {
  auto first = firstCopyShowing(file("gone.txt", "gone"));
  auto later = session().start("Solodoc");
  // The dialog is up once the later copy knows it is not the first.
  ASSERT_TRUE(session().waitForDialog(later->pid()));
  ASSERT_EQ(controlsNamedQuorvane1(), 2);

  GetParam().end(session(), *first, *form(*first));
  ASSERT_TRUE(waitFor([&] { return !first->alive() && controlsNamedQuorvane1() == 1; }))
      << "the running copy did not go";

  const std::string mine = file("no receiver.txt", "mine");
  ASSERT_TRUE(session().chooseFile(later->pid(), mine));
  EXPECT_TRUE(waitFor([&] {
    return showsFile(*later, mine) && session().viewableWindows(later->pid()).size() == 1u;
  })) << session().viewableWindows(later->pid()).size()
      << " windows shown";
  EXPECT_TRUE(later->alive());
}

INSTANTIATE_TEST_SUITE_P(
    Endings, RunningCopyGone,
    ::testing::Values(Ending{"Killed", [](DesktopSession&, Program& viewer,
                                          const std::string&) { viewer.signal(SIGKILL); }},
                      Ending{"CutOffFromTheDisplay",
                             [](DesktopSession&, Program&, const std::string& window) {
                               ASSERT_EQ(run({"xdotool", "windowkill", window}).status, 0);
                             }}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(ViewerTest, CancelledSecondStartStaysAndAThirdHandsOverToOneOfThem) {
  auto first = firstCopyShowing(file("one.txt", "one"));
  auto second = session().start("Solodoc");
  ASSERT_TRUE(session().cancelDialog(second->pid()));
  ASSERT_TRUE(waitFor([&] { return captionIs(*second, "Form1"); }));

  const std::string third = file("three.txt", "three");
  auto later = session().start("Solodoc");
  ASSERT_TRUE(session().chooseFile(later->pid(), third));
  EXPECT_EQ(later->wait(), 0);
  ASSERT_TRUE(waitFor([&] { return showsFile(*first, third) || showsFile(*second, third); }));
  EXPECT_NE(showsFile(*first, third), showsFile(*second, third));
  EXPECT_TRUE(first->alive());
  EXPECT_TRUE(second->alive());
}

TEST_F(ViewerTest, AMessageWithoutQuotesChangesNothing) {
  const std::string path = file("kept.txt", "kept");
  auto viewer = firstCopyShowing(path);
  const std::string before = session().caption(*form(*viewer));
  // The send returns once the viewer has handled the text.
  EXPECT_EQ(run({DesktopSession::program("quorvane"), "send", "--to", "Quorvane1", "word"}).status,
            0);
  EXPECT_EQ(session().caption(*form(*viewer)), before);
  EXPECT_EQ(session().viewableWindows(viewer->pid()).size(), 1u);
}

// Paths a peer may hand over that cannot be shown: the viewer stays up, says why, keeps what
// it showed and holds nothing open.
struct Unloadable {
  const char* what;
  std::function<std::string(const fs::path& scratch)> make;
};

class UnloadablePath : public ViewerTest, public ::testing::WithParamInterface<Unloadable> {};

TEST_P(UnloadablePath, KeepsTheViewerUpWithItsTextAndNoDescriptorOpen) {
  const std::string shown = file("shown.txt", "shown");
  auto viewer = firstCopyShowing(shown);
  const std::string before = session().caption(*form(*viewer));
  const std::string path = GetParam().make(session().scratch());

  const CommandResult sent =
      run({DesktopSession::program("quorvane"), "send", "--to", "Quorvane1", '"' + path + '"'});
  EXPECT_EQ(sent.status, 0) << sent.text();

  // The refusal comes in a box of its own, after the sender has its answer.
  std::optional<std::string> box;
  ASSERT_TRUE(waitFor(
      [&] { return (box = session().visibleWindow(viewer->pid(), "^Solodoc$")).has_value(); }));
  EXPECT_TRUE(viewer->alive());
  EXPECT_EQ(session().caption(*form(*viewer)), before);
  EXPECT_EQ(viewer->descriptorsOn(path), 0);

  ASSERT_EQ(run({"xdotool", "windowfocus", "--sync", *box}).status, 0);
  ASSERT_EQ(run({"xdotool", "key", "Return"}).status, 0);
  EXPECT_TRUE(waitFor([&] { return !session().visibleWindow(viewer->pid(), "^Solodoc$"); }));
  EXPECT_TRUE(viewer->alive());
  EXPECT_TRUE(showsFile(*viewer, shown));
}

INSTANTIATE_TEST_SUITE_P(
    Paths, UnloadablePath,
    ::testing::Values(Unloadable{"Missing", [](const fs::path& s) { return s / "missing.txt"; }},
                      Unloadable{"Folder",
                                 [](const fs::path& s) {
                                   fs::create_directories(s / "folder.txt");
                                   return s / "folder.txt";
                                 }},
                      Unloadable{"Fifo",
                                 [](const fs::path& s) {
                                   const fs::path fifo = s / "fifo.txt";
                                   mkfifo(fifo.c_str(), 0600);
                                   return fifo;
                                 }},
                      Unloadable{"Device", [](const fs::path&) { return "/dev/zero"; }},
                      Unloadable{"LargerThanTheViewerOpens",
                                 [](const fs::path& s) {
                                   const fs::path large = s / "large.txt";
                                   std::ofstream(large, std::ios::binary)
                                       << std::string((1 << 20) + 1, 'x');
                                   return large;
                                 }}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(ViewerTest, UnreadableFileKeepsTheViewerUp) {
  if (geteuid() == 0) {
    GTEST_SKIP() << "root reads every file";
  }
  auto viewer = firstCopyShowing(file("shown.txt", "shown"));
  const std::string secret = file("secret.txt", "secret");
  chmod(secret.c_str(), 0);
  run({DesktopSession::program("quorvane"), "send", "--to", "Quorvane1", '"' + secret + '"'});
  EXPECT_TRUE(
      waitFor([&] { return session().visibleWindow(viewer->pid(), "^Solodoc$").has_value(); }));
  EXPECT_TRUE(viewer->alive());
  EXPECT_EQ(viewer->descriptorsOn(secret), 0);
}

TEST_F(ViewerTest, TwoCopiesStartedTogetherEndAsOneViewer) {
  const std::string a = file("together a.txt", "a");
  const std::string b = file("together b.txt", "b");
  auto one = session().start("Solodoc");
  auto two = session().start("Solodoc");
  // Keys go to the focused window, and a window that appears takes the focus: both dialogs
  // must be up before the first path is typed, and the first choice must have had its
  // effect (a form shown, or a hand-over that ended its copy) before the second is typed.
  ASSERT_TRUE(session().waitForDialog(one->pid()));
  ASSERT_TRUE(session().waitForDialog(two->pid()));
  ASSERT_TRUE(session().chooseFile(one->pid(), a));
  ASSERT_TRUE(waitFor([&] { return !one->alive() || showsFile(*one, a); }));
  ASSERT_TRUE(session().chooseFile(two->pid(), b));

  // The copy that found the other one running hands over and ends; the other stays.
  ASSERT_TRUE(waitFor([&] { return one->alive() != two->alive(); }));
  Program& stays = one->alive() ? *one : *two;
  Program& left = one->alive() ? *two : *one;
  EXPECT_EQ(left.wait(), 0);
  // The last dialog closes a moment after its choice; then one window is left.
  EXPECT_TRUE(waitFor([&] {
    return (showsFile(stays, a) || showsFile(stays, b)) &&
           session().viewableWindows(stays.pid()).size() == 1u;
  })) << session().viewableWindows(stays.pid()).size()
      << " windows shown";
}

}  // namespace
}  // namespace qv::e2e
