// What the quorvane command says when a send does not end in delivery, or the display is not
// there: each outcome its own exit status and one line on stderr naming what happened and to
// whom, with real peers that are missing, stopped or cut off from a server that dies.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/api/hex.h"
#include "tests/support/child_process.h"
#include "tests/support/xvfb.h"
#include "tests/tools/cli_process.h"
#include "tests/tools/reply_watch.h"

namespace qv::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Longer than an inline text, so it travels in a property that shows while the sender waits.
constexpr std::size_t kLongText = 4096;

// Past what -displayfd hands out to the tests running beside this one.
const std::string kNoServer = ":4711";

// The peers and servers one case sets up; they go when the case ends.
struct Scene {
  std::string name = uniqueName("Peer");
  std::unique_ptr<CliProcess> listener;
  std::unique_ptr<ChildProcess> peer;
  std::unique_ptr<Xvfb> server;

  // A listener that has stopped (SIGSTOP) and so never answers.
  void stoppedListener(const Environment& env = {}) {
    listener = listen(name, {}, env);
    listener->signal(SIGSTOP);
  }

  // A peer on the public API whose handler ends its process: it takes the text and is gone
  // before it answers.
  void peerThatDiesOnATextOf(const std::string& nameOfPeer) {
    peer = std::make_unique<ChildProcess>(
        std::vector<std::string>{MESSENGER_PEER_PATH, toHex(nameOfPeer), "--exit-on-message"});
    EXPECT_EQ(peer->readLine(), "ready");
  }
};

// What a case runs, and the one line it must print on stderr.
struct Stage {
  std::vector<std::string> args;
  Environment env;
  std::string message;
  std::function<void()> meanwhile;  // while quorvane runs
};

struct FailureCase {
  std::string name;
  int status;
  std::function<Stage(Scene&)> arrange;
};

std::string noControl(const std::string& name) {
  return "quorvane: not sent: no control named \"" + name + "\" is running";
}

Stage noDisplay(std::vector<std::string> args) {
  return {std::move(args),
          {"-DISPLAY", "-WAYLAND_DISPLAY"},
          "quorvane: no X display (DISPLAY is not set)",
          {}};
}

Stage unreachableDisplay(std::vector<std::string> args) {
  return {std::move(args),
          {"DISPLAY=" + kNoServer},
          "quorvane: cannot open the X display " + kNoServer,
          {}};
}

const FailureCase kCases[] = {
    {"SendToNoSuchControl", 3,
     [](Scene& s) {
       return Stage{{"send", "--to", s.name, "hi"}, {}, noControl(s.name), {}};
     }},
    {"AckOfNoSuchControl", 3,
     [](Scene& s) {
       return Stage{{"ack", "--to", s.name}, {}, noControl(s.name), {}};
     }},
    {"SendToAWindowThatDoesNotExist", 3,
     [](Scene&) {
       return Stage{{"send", "--hwnd", "2147483000", "hi"},
                    {},
                    "quorvane: not sent: there is no window hwnd:2147483000",
                    {}};
     }},
    {"AckOfAWindowThatDoesNotExist", 3,
     [](Scene&) {
       return Stage{{"ack", "--hwnd", "2147483000"},
                    {},
                    "quorvane: not sent: there is no window hwnd:2147483000",
                    {}};
     }},
    {"SendAnEmptyText", 5,
     [](Scene& s) {
       s.listener = listen(s.name);
       return Stage{{"send", "--to", s.name, ""}, {}, "quorvane: not sent: the text is empty", {}};
     }},
    // An endless input is read no further than a send can carry, and a text ends at its
    // first NUL: nothing is left, so nothing is sent.
    {"SendAnEndlessFileOfNulBytes", 5,
     [](Scene& s) {
       s.listener = listen(s.name);
       return Stage{{"send", "--to", s.name, "--file", "/dev/zero"},
                    {},
                    "quorvane: not sent: the text is empty",
                    {}};
     }},
    // Nothing on standard input, and no TEXT: the empty text is not sent.
    {"SendWhatAnEmptyStandardInputHolds", 5,
     [](Scene& s) {
       s.listener = listen(s.name);
       return Stage{{"send", "--to", s.name}, {}, "quorvane: not sent: the text is empty", {}};
     }},
    {"SendToAPeerThatDiesOnTheText", 3,
     [](Scene& s) {
       s.peerThatDiesOnATextOf(s.name);
       return Stage{{"send", "--to", s.name, "hi"},
                    {},
                    "quorvane: " + s.name + " went away before it answered",
                    {}};
     }},
    {"SendALongTextToAPeerThatDiesOnIt", 3,
     [](Scene& s) {
       s.peerThatDiesOnATextOf(s.name);
       return Stage{{"send", "--to", s.name, std::string(kLongText, 'x')},
                    {},
                    "quorvane: " + s.name + " went away before it answered",
                    {}};
     }},
    {"SendAFolder", 1,
     [](Scene& s) {
       return Stage{{"send", "--to", s.name, "--file", "/"},
                    {},
                    "quorvane: cannot read /: Is a directory",
                    {}};
     }},
    {"SendToAStoppedPeer", 4,
     [](Scene& s) {
       s.stoppedListener();
       return Stage{{"send", "--to", s.name, "hi"},
                    {},
                    "quorvane: " + s.name + " did not answer within 5 s; the text was withdrawn",
                    {}};
     }},
    {"AckOfAStoppedPeer", 4,
     [](Scene& s) {
       s.stoppedListener();
       return Stage{{"ack", "--to", s.name},
                    {},
                    "quorvane: " + s.name + " did not answer within 5 s; the request was withdrawn",
                    {}};
     }},
    {"SendWhileTheServerDies", 6,
     [](Scene& s) {
       s.server = Xvfb::start();
       const std::string display = s.server->display();
       s.stoppedListener({"DISPLAY=" + display});
       return Stage{{"send", "--to", s.name, std::string(kLongText, 'x')},
                    {"DISPLAY=" + display},
                    "quorvane: lost the connection to the X display " + display +
                        " while sending to " + s.name,
                    [&s, display] {
                      // The text waits on the sender's side of the server; end the server then.
                      EXPECT_TRUE(waitForCarrier(display, kLongText, 20s));
                      s.server.reset();
                    }};
     }},
    {"ListWithoutDisplay", 6, [](Scene&) { return noDisplay({"list"}); }},
    {"SendWithoutDisplay", 6,
     [](Scene& s) {
       return noDisplay({"send", "--to", s.name, "hi"});
     }},
    {"AckWithoutDisplay", 6,
     [](Scene& s) {
       return noDisplay({"ack", "--to", s.name});
     }},
    {"ListenWithoutDisplay", 6,
     [](Scene& s) {
       return noDisplay({"listen", "--as", s.name});
     }},
    {"ListOnAnUnreachableDisplay", 6, [](Scene&) { return unreachableDisplay({"list"}); }},
    {"SendOnAnUnreachableDisplay", 6,
     [](Scene& s) {
       return unreachableDisplay({"send", "--to", s.name, "hi"});
     }},
    {"AckOnAnUnreachableDisplay", 6,
     [](Scene& s) {
       return unreachableDisplay({"ack", "--to", s.name});
     }},
    {"ListenOnAnUnreachableDisplay", 6,
     [](Scene& s) {
       return unreachableDisplay({"listen", "--as", s.name});
     }},
};

void PrintTo(const FailureCase& failure, std::ostream* out) {
  *out << failure.name;
}

class CommandFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(CommandFailure, ExitsWithItsStatusAndSaysWhatHappenedOnOneLine) {
  Scene scene;
  const Stage stage = GetParam().arrange(scene);
  CliProcess run(stage.args, stage.env);
  run.closeInput();
  if (stage.meanwhile) {
    stage.meanwhile();
  }
  std::vector<std::string> lines;
  while (auto line = run.readLine(30s)) {
    lines.push_back(*line);
  }
  EXPECT_EQ(run.wait(30s), GetParam().status);
  EXPECT_THAT(lines, IsEmpty());
  EXPECT_THAT(run.errors(), ElementsAre(stage.message));
}

INSTANTIATE_TEST_SUITE_P(Cases, CommandFailure, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

// A listener of its own server, and the server's end while it waits for texts.
TEST(QuorvaneCommand, AListenerLeavesOnceItsServerIsGone) {
  auto server = Xvfb::start();
  const std::string display = server->display();
  const std::string name = uniqueName("Orphan");
  auto listener = listen(name, {}, {"DISPLAY=" + display});
  server.reset();
  // Generous: a listener that spins or hangs instead never gets there.
  EXPECT_EQ(listener->wait(10s), 6);
  EXPECT_THAT(listener->errors(),
              ElementsAre("quorvane: lost the connection to the X display " + display));
  EXPECT_EQ(listener->readLine(1s), std::nullopt);
}

// Which of two controls of one name senders reach is the walk's to say, so the warning is
// checked against where a text really goes.
TEST(QuorvaneCommand, ASecondListenerOfANameWarnsAndNamesTheOneSendersReach) {
  const std::string name = uniqueName("Twin");
  auto first = listen(name);
  auto second = listen(name);
  const auto warning = second->firstError(20s);
  ASSERT_TRUE(warning);
  const std::string about = "quorvane: warning: another control is already named " + name +
                            " \\(hwnd:[0-9]+, program quorvane, pid " +
                            std::to_string(first->pid()) + "\\); senders reach (this|that) one";
  EXPECT_THAT(*warning, ::testing::MatchesRegex(about));
  const bool secondReached = warning->ends_with("this one");

  EXPECT_EQ(quorvane({"send", "--to", name, "which"}).status, 0);
  first->signal(SIGTERM);
  second->signal(SIGTERM);
  const auto reached = (secondReached ? second : first)->readLine();
  const auto missed = (secondReached ? first : second)->readLine();
  EXPECT_EQ(reached, "MessageReceived: which");
  EXPECT_EQ(missed, std::nullopt);
  EXPECT_EQ(first->wait(), 0);
  EXPECT_EQ(second->wait(), 0);
  EXPECT_THAT(first->errors(), IsEmpty());
}

}  // namespace
}  // namespace qv::test
