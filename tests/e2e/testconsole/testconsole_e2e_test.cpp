// The built QuorvaneTest on a private X server: clicked and typed at with xdotool as a person
// would, its caption read with xprop, its boxes found as windows and their texts read from
// the program's dialog log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/e2e/support/desktop_session.h"

namespace qv::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::UnorderedElementsAre;

// A control's place in twips, relative to its parent's client area, as the form stores it.
struct Twips {
  int left, top, width, height;
};

struct Point {
  int x, y;
};

// The centre of a control in the form's client area, in pixels of 15 twips: the chain runs
// from the outermost container to the control.
Point centre(std::initializer_list<Twips> chain) {
  Point at{0, 0};
  const Twips* last = nullptr;
  for (const Twips& step : chain) {
    at.x += step.left / 15;
    at.y += step.top / 15;
    last = &step;
  }
  return {at.x + last->width / 15 / 2, at.y + last->height / 15 / 2};
}

constexpr Twips kOuterFrame{75, 30, 6780, 6060};
constexpr Twips kTargetFrame{135, 3195, 6510, 1380};
constexpr Twips kSendFrame{135, 4620, 6510, 750};
const Point kAckAll = centre({{4560, 6195, 1935, 450}});
const Point kAck = centre({kOuterFrame, {3465, 5475, 855, 450}});
const Point kSendIt = centre({kOuterFrame, {4470, 5475, 1935, 450}});
const Point kCmdString = centre({kOuterFrame, {1725, 5505, 1530, 315}});
const Point kTargetWindow = centre({kOuterFrame, kTargetFrame, {165, 300, 6150, 360}});
const Point kSendString = centre({kOuterFrame, kSendFrame, {165, 270, 6150, 315}});

bool ran(const std::vector<std::string>& argv) {
  return run(argv).status == 0;
}

// One running control as `quorvane list` shows it.
struct Listed {
  std::string name;
  long hwnd = 0;
  long pid = 0;
};

std::vector<Listed> listControls() {
  std::vector<Listed> listed;
  static const std::regex line(R"(([^\t]*)\thwnd:(\d+)\t.*pid:(\d+).*)");
  for (const std::string& text : run({DesktopSession::program("quorvane"), "list"}).lines) {
    std::smatch match;
    if (std::regex_match(text, match, line)) {
      listed.push_back({match[1], std::stol(match[2]), std::stol(match[3])});
    }
  }
  return listed;
}

long hwndOf(const std::string& name, pid_t pid) {
  for (const Listed& control : listControls()) {
    if (control.name == name && control.pid == pid) {
      return control.hwnd;
    }
  }
  return 0;
}

std::string digits(long hwnd) {
  char text[9];
  std::snprintf(text, sizeof text, "%08lX", static_cast<unsigned long>(hwnd));
  return text;
}

// "0x200006", as xprop writes a window id that xdotool writes in decimal.
std::string hexId(const std::string& window) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%lx", std::stoul(window));
  return text;
}

// A box the program opened, as its dialog log tells it: kind, icon, title and text (or
// kind, title and prompt for an input box), with the log's escapes undone.
std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> parts{""};
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\t') {
      parts.emplace_back();
    } else if (c == '\\' && i + 1 < line.size()) {
      const char next = line[++i];
      parts.back() += next == 'r' ? '\r' : next == 'n' ? '\n' : next == 't' ? '\t' : next;
    } else {
      parts.back() += c;
    }
  }
  return parts;
}

// A running console: its form window, and its standard output carrying the dialog log.
class Console {
 public:
  explicit Console(const DesktopSession& session)
      : session_(session), process_({DesktopSession::program("QuorvaneTest")}) {
    waitFor(
        [&] {
          const auto found = session_.visibleWindow(process_.pid(), "^Compiled Mode$");
          form_ = found.value_or("");
          return found.has_value();
        },
        30s);
  }

  pid_t pid() const { return process_.pid(); }
  const std::string& form() const { return form_; }
  bool up() const { return !form_.empty(); }
  std::string caption() const { return session_.caption(form_); }

  bool captionBecomes(const std::string& expected) const {
    return waitFor([&] { return caption() == expected; });
  }

  // Under a window manager the form is framed and placed after it appears; a click before it
  // has come to rest lands where the form was. At rest: managed, and in the same place twice.
  bool atRest() const {
    if (!session_.managed()) {
      return true;
    }
    std::string last;
    return waitFor([&] {
      const CommandResult place = run({"xdotool", "getwindowgeometry", form_});
      const bool same = place.status == 0 && place.text() == last;
      last = place.text();
      if (!same) {
        std::this_thread::sleep_for(50ms);
      }
      return same && session_.wmState(form_) == "Normal";
    });
  }

  // The pointer goes where a person would click; the window is raised first, since another
  // console may lie on top of it without a window manager to sort them.
  bool click(Point at) const {
    return atRest() && ran({"xdotool", "windowraise", form_}) &&
           ran({"xdotool", "windowfocus", "--sync", form_}) &&
           ran({"xdotool", "mousemove", "--window", form_, std::to_string(at.x),
                std::to_string(at.y), "click", "1"});
  }
  // Replaces the text of the box under the point with what is typed.
  bool typeInto(Point at, const std::string& text) const {
    return click(at) && ran({"xdotool", "key", "ctrl+a"}) &&
           ran({"xdotool", "type", "--delay", "2", text});
  }
  bool moveTo(int x, int y) const {
    return ran({"xdotool", "windowmove", "--sync", form_, std::to_string(x), std::to_string(y)});
  }

  // The next dialog the program opened; nothing when none opened within the time.
  std::optional<std::vector<std::string>> nextDialog(std::chrono::milliseconds within = 15s) {
    const std::optional<std::string> line = process_.readLine(within);
    if (!line) {
      return std::nullopt;
    }
    return fields(*line);
  }

  // A box of the program (message or input box: both carry the program's title).
  std::optional<std::string> openBox() const {
    std::optional<std::string> box;
    waitFor([&] {
      return (box = session_.visibleWindow(process_.pid(), "^QuorvaneTest$")).has_value();
    });
    return box;
  }
  bool noBoxOpen() const {
    return waitFor([&] { return !session_.visibleWindow(process_.pid(), "^QuorvaneTest$"); });
  }
  // Answers the open box with its default button.
  bool confirm(const std::optional<std::string>& box) const {
    return box && ran({"xdotool", "windowfocus", "--sync", *box}) &&
           ran({"xdotool", "key", "Return"}) && noBoxOpen();
  }
  bool typeIntoBox(const std::optional<std::string>& box, const std::string& text) const {
    return box && ran({"xdotool", "windowfocus", "--sync", *box}) &&
           ran({"xdotool", "type", "--delay", "2", text});
  }

 private:
  const DesktopSession& session_;
  test::ChildProcess process_;
  std::string form_;
};

class ConsoleE2eTest : public ::testing::Test {
 protected:
  // The desktop is made by the first test that needs it: a desktop that cannot be made then
  // fails that test, where a failure in SetUpTestSuite would only have skipped them all.
  void SetUp() override {
    if (session_ == nullptr) {
      session_ = new DesktopSession();
      setenv("QUORVANETEST_LOG_DIALOGS", "1", 1);
    }
  }
  static void TearDownTestSuite() {
    delete session_;
    session_ = nullptr;
  }

  DesktopSession& session() { return *session_; }

  std::unique_ptr<Console> console() {
    auto started = std::make_unique<Console>(session());
    EXPECT_TRUE(started->up()) << "the console's form never showed";
    return started;
  }

  // A round trip through the console's one thread: once this caption shows, every handler
  // that ran before it has finished.
  void settle(Console& console) {
    ASSERT_TRUE(console.typeInto(kCmdString, "settled"));
    ASSERT_TRUE(ran({"xdotool", "key", "Return"}));
    ASSERT_TRUE(console.captionBecomes("Quorvane1: settled"));
  }

  static inline DesktopSession* session_ = nullptr;
};

TEST_F(ConsoleE2eTest, StartsInCompiledModeWithAFixedFormAndBothControlsPublished) {
  auto first = console();
  ASSERT_TRUE(first->up());
  EXPECT_EQ(first->caption(), "Compiled Mode");

  const std::string hints = run({"xprop", "-id", first->form(), "WM_NORMAL_HINTS"}).text();
  EXPECT_THAT(hints, HasSubstr("minimum size: 467 by 453"));
  EXPECT_THAT(hints, HasSubstr("maximum size: 467 by 453"));
  // Motif hints: flags, functions, decorations. Neither minimise (function 8, decoration 32)
  // nor maximise (function 16, decoration 64) is offered.
  const std::string motif = run({"xprop", "-id", first->form(), "_MOTIF_WM_HINTS"}).text();
  std::smatch values;
  ASSERT_TRUE(std::regex_search(motif, values,
                                std::regex(R"(= (0x[0-9a-f]+), (0x[0-9a-f]+), (0x[0-9a-f]+))")))
      << motif;
  const unsigned long functions = std::stoul(values[2], nullptr, 16);
  const unsigned long decorations = std::stoul(values[3], nullptr, 16);
  EXPECT_EQ(functions & 0x18, 0u) << motif;
  EXPECT_EQ(decorations & 0x60, 0u) << motif;

  // Both controls carry their stored names, so each frame caption's name is published.
  std::vector<std::string> names;
  for (const Listed& control : listControls()) {
    if (control.pid == first->pid()) {
      names.push_back(control.name);
    }
  }
  EXPECT_THAT(names, UnorderedElementsAre("Quorvane1", "Quorvane2"));
}

TEST_F(ConsoleE2eTest, SendItWithTheStoredNamesReachesQuorvane2AndShowsNoBox) {
  auto first = console();
  ASSERT_TRUE(first->up());
  ASSERT_TRUE(first->click(kSendIt));
  EXPECT_TRUE(first->captionBecomes("Quorvane2: This is a test!!!")) << first->caption();
  settle(*first);
  EXPECT_EQ(first->nextDialog(0ms), std::nullopt) << "a box was opened";
}

TEST_F(ConsoleE2eTest, EnterInTheCommandBoxShowsTheTextAtQuorvane1) {
  auto first = console();
  ASSERT_TRUE(first->up());
  ASSERT_TRUE(first->typeInto(kCmdString, "typed by hand"));
  ASSERT_TRUE(ran({"xdotool", "key", "Return"}));
  EXPECT_TRUE(first->captionBecomes("Quorvane1: typed by hand")) << first->caption();
}

TEST_F(ConsoleE2eTest, AckEndsWithQuorvane2sAcknowledgement) {
  auto first = console();
  ASSERT_TRUE(first->up());
  const long quorvane2 = hwndOf("Quorvane2", first->pid());
  ASSERT_GT(quorvane2, 0);
  ASSERT_TRUE(first->click(kAck));
  EXPECT_TRUE(first->captionBecomes("Quorvane1: ACK_RECIEVED:Quorvane2:" + digits(quorvane2)))
      << first->caption();
}

TEST_F(ConsoleE2eTest, AckAllAloneReportsQuorvane2InAnInformationBox) {
  auto first = console();
  ASSERT_TRUE(first->up());
  const long quorvane2 = hwndOf("Quorvane2", first->pid());
  ASSERT_TRUE(first->click(kAckAll));

  const auto dialog = first->nextDialog();
  ASSERT_TRUE(dialog.has_value());
  EXPECT_EQ(*dialog, (std::vector<std::string>{"messageBox", "information", "QuorvaneTest",
                                               "Number of instances found = 1\r\nThey are:\r\n"
                                               "Quorvane2\thwnd:" +
                                                   std::to_string(quorvane2) + "\r\n"}));
  const auto box = first->openBox();
  ASSERT_TRUE(box.has_value());
  EXPECT_THAT(run({"xprop", "-id", *box, "WM_TRANSIENT_FOR"}).text(),
              HasSubstr(hexId(first->form())))
      << "the box belongs to the form";
  EXPECT_EQ(first->caption(), "Quorvane1: ACK_RECIEVED:Quorvane2:" + digits(quorvane2));
  EXPECT_TRUE(first->confirm(box));
}

TEST_F(ConsoleE2eTest, AckAllWithTwoConsolesReportsTheOwnQuorvane2AndBothOfTheOther) {
  auto first = console();
  auto second = console();
  ASSERT_TRUE(first->up() && second->up());
  ASSERT_TRUE(second->moveTo(480, 0));
  const long own2 = hwndOf("Quorvane2", first->pid());
  const long other1 = hwndOf("Quorvane1", second->pid());
  const long other2 = hwndOf("Quorvane2", second->pid());

  ASSERT_TRUE(first->click(kAckAll));
  const auto dialog = first->nextDialog();
  ASSERT_TRUE(dialog.has_value());
  ASSERT_EQ(dialog->size(), 4u);
  EXPECT_EQ((*dialog)[1], "information");
  std::vector<std::string> lines;
  std::istringstream text((*dialog)[3]);
  for (std::string line; std::getline(text, line, '\n');) {
    ASSERT_TRUE(!line.empty() && line.back() == '\r') << "lines end with CR LF";
    lines.push_back(line.substr(0, line.size() - 1));
  }
  ASSERT_EQ(lines.size(), 5u) << (*dialog)[3];
  EXPECT_EQ(lines[0], "Number of instances found = 3");
  EXPECT_EQ(lines[1], "They are:");
  EXPECT_THAT(std::vector<std::string>(lines.begin() + 2, lines.end()),
              UnorderedElementsAre("Quorvane2\thwnd:" + std::to_string(own2),
                                   "Quorvane1\thwnd:" + std::to_string(other1),
                                   "Quorvane2\thwnd:" + std::to_string(other2)));
  EXPECT_TRUE(first->confirm(first->openBox()));
  // The other console was asked by both of its controls; the last request shows there.
  EXPECT_THAT(second->caption(),
              MatchesRegex("Quorvane[12]: ACK Requested By: Quorvane1:[0-9A-F]{8}"));
}

TEST_F(ConsoleE2eTest, AnUnknownTargetOpensTheCriticalBoxWhichStillLetsTextsIn) {
  auto first = console();
  ASSERT_TRUE(first->up());
  ASSERT_TRUE(first->typeInto(kTargetWindow, "NoSuchControl"));
  ASSERT_TRUE(first->click(kSendIt));

  const auto dialog = first->nextDialog();
  ASSERT_TRUE(dialog.has_value());
  EXPECT_EQ(*dialog, (std::vector<std::string>{"messageBox", "critical", "QuorvaneTest",
                                               "Can't find a Quorvane control that matches the\r\n"
                                               "TargetWindowName 'NoSuchControl'"}));
  const auto box = first->openBox();
  ASSERT_TRUE(box.has_value());
  EXPECT_EQ(first->caption(), "Compiled Mode");

  // Another program's text is delivered while the modal box waits for its user.
  const CommandResult sent = run({DesktopSession::program("quorvane"), "send", "--to", "Quorvane1",
                                  "sent while the box is open"});
  EXPECT_EQ(sent.status, 0) << sent.text();
  EXPECT_TRUE(first->captionBecomes("Quorvane1: sent while the box is open")) << first->caption();
  EXPECT_EQ(session().mapState(*box), "IsViewable");
  EXPECT_TRUE(first->confirm(box));
}

#ifdef SOLODOC_AVAILABLE
TEST_F(ConsoleE2eTest, AConsoleHandsSolodocAQuotedPathThroughUserDefined) {
  const std::filesystem::path file = session().scratch() / "handed over.txt";
  std::ofstream(file) << "one line\n";
  auto viewer = session().start("Solodoc");
  ASSERT_TRUE(session().cancelDialog(viewer->pid()));
  ASSERT_TRUE(waitFor([&] { return hwndOf("Quorvane1", viewer->pid()) > 0; }));

  auto first = console();
  ASSERT_TRUE(first->up());
  ASSERT_TRUE(first->typeInto(kTargetWindow, "Quorvane1"));
  // Open the list and take the item below the selection, "User Defined".
  ASSERT_TRUE(first->click(kSendString));
  ASSERT_TRUE(ran({"xdotool", "key", "Down", "Return"}));
  const auto asked = first->nextDialog();
  ASSERT_TRUE(asked.has_value());
  EXPECT_EQ(*asked,
            (std::vector<std::string>{"inputBox", "QuorvaneTest", "Enter a string to send"}));
  const auto input = first->openBox();
  ASSERT_TRUE(first->typeIntoBox(input, '"' + file.string() + '"'));
  ASSERT_TRUE(ran({"xdotool", "key", "Return"}));
  ASSERT_TRUE(first->noBoxOpen());

  ASSERT_TRUE(first->click(kSendIt));
  EXPECT_TRUE(waitFor([&] {
    for (const std::string& window : session().windows(viewer->pid(), "^Loaded: ")) {
      if (session().caption(window).rfind("Loaded: " + file.string() + " at ", 0) == 0) {
        return true;
      }
    }
    return false;
  })) << "Solodoc never showed the file";
  settle(*first);
  EXPECT_EQ(first->nextDialog(0ms), std::nullopt) << "the send found its target";
}
#endif

}  // namespace
}  // namespace qv::e2e
