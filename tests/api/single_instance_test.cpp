// SingleInstance and the Qt Messenger across real processes on a private X server: copies
// started together elect one primary, a crashed primary makes way, a later copy's message
// reaches the primary's signal byte for byte or is refused whole, and every kind of Qt
// application serves them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>

#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include <quorvane/messenger.h>
#include <quorvane/single_instance.h>

#include "platform/winsys/x11/x11_reply.h"
#include "tests/api/api_test_support.h"
#include "tests/support/xvfb.h"

namespace qv::test {
namespace {

using quorvane::Messenger;
using quorvane::SingleInstance;
using ::testing::HasSubstr;

// Binary mode keeps the bytes as they are. A file that can't be opened reads as an empty string.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// mkstemp fills in the X's and creates the file, so the name is taken from then on. The descriptor
// is closed at once because the peer process opens the file by its path, and the destructor
// removes it.
struct TempPath {
  TempPath() {
    char name[] = "/tmp/quorvane-api-log-XXXXXX";
    ::close(::mkstemp(name));
    path = name;
  }
  ~TempPath() { ::unlink(path.c_str()); }
  std::string path;
};

// Each copy blocks in its own readLine until "go" arrives, so process start-up time doesn't decide
// the race. Every round uses a new id, so a claim left from the round before can't influence it.
TEST(SingleInstanceElection, CopiesStartedTogetherElectExactlyOnePrimary) {
  constexpr int kRounds = 5;
  constexpr int kCopies = 4;
  for (int round = 0; round < kRounds; ++round) {
    const std::string id = uniqueName("org.example.Together");
    // Keeps all four copies until the round's answers are counted. If a primary were let go early,
    // a slower copy could rightly claim the id as well and the count would be two.
    std::vector<std::unique_ptr<ChildProcess>> copies;
    for (int i = 0; i < kCopies; ++i) {
      copies.push_back(startQtPeer("core", "single", id, {"--wait-go"}));
    }
    // Each is up and waiting; the word reaches them all at once.
    for (auto& copy : copies) {
      copy->writeLine("go");
    }
    int primaries = 0;
    for (auto& copy : copies) {
      const auto said = copy->readLine();
      ASSERT_TRUE(said == "primary" || said == "secondary") << said.value_or("(nothing)");
      primaries += said == "primary" ? 1 : 0;
    }
    EXPECT_EQ(primaries, 1) << "round " << round;
  }
}

// Follows one id through three copies: the first claims it and is killed, the second stays
// secondary throughout, and the third claims it anew. The second copy's sends show who holds the
// id at each stage.
TEST(SingleInstanceElection, APrimaryThatCrashedMakesWayForTheNextCopy) {
  // A mailbox in the test process itself, through which it can watch for the primary's name to
  // vanish.
  Messenger observer(uniqueName("Observer"));
  ASSERT_TRUE(observer.ok()) << observer.error();
  const std::string id = uniqueName("org.example.Crash");
  auto first = startQtPeer("core", "single", id);
  ASSERT_EQ(first->readLine(), "primary");
  auto second = startQtPeer("core", "single", id);
  ASSERT_EQ(second->readLine(), "secondary");

  // SIGKILL can't be caught, so no destructor or exit handler of the peer runs and the claim can
  // only go when the X server drops its connection.
  first->signal(SIGKILL);
  first->wait();
  // Once the server has cleaned up after it, its claim is gone with its windows.
  ASSERT_TRUE(awaitGone(observer, SingleInstance::primaryName(id)));
  // The second copy doesn't take over when the primary dies. It remains a secondary with nobody to
  // send to.
  second->writeLine("send " + toHex("to nobody"));
  EXPECT_EQ(second->readLine(), "status NoSuchPeer");

  auto third = startQtPeer("core", "single", id);
  ASSERT_EQ(third->readLine(), "primary");
  // The copy that was already waiting now reaches the new primary.
  second->writeLine("send " + toHex("to the new one"));
  EXPECT_EQ(second->readLine(), "status Delivered");
  EXPECT_EQ(third->readLine(), "message " + toHex("to the new one"));
}

// Ids whose names met under the 64-bit hash the election once used.
TEST(SingleInstanceElection, IdsWhoseShortHashesMetElectAPrimaryEach) {
  const std::string ids[] = {"org.example.20891bfaedd7ca2d", "org.example.f38000cc102b3815"};
  EXPECT_NE(SingleInstance::primaryName(ids[0]), SingleInstance::primaryName(ids[1]));
  std::unique_ptr<ChildProcess> primaries[2];
  for (int i = 0; i < 2; ++i) {
    primaries[i] = startQtPeer("core", "single", ids[i]);
    ASSERT_EQ(primaries[i]->readLine(), "primary") << ids[i];
  }
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 2; ++i) {
      auto later = startQtPeer("core", "single", ids[i]);
      ASSERT_EQ(later->readLine(), "secondary");
      const std::string text = "for " + ids[i] + " " + std::to_string(round);
      later->writeLine("send " + toHex(text));
      EXPECT_EQ(later->readLine(), "status Delivered");
      // Each primary's next message is its own copies': nothing of the other's came between.
      EXPECT_EQ(primaries[i]->readLine(), "message " + toHex(text));
    }
  }
}

TEST(SingleInstanceElection, ASquatterOfThePrimarysNameReceivesNothing) {
  Messenger observer(uniqueName("Observer"));
  ASSERT_TRUE(observer.ok()) << observer.error();
  const std::string id = uniqueName("org.example.Squatted");
  auto primary = startQtPeer("core", "single", id);
  ASSERT_EQ(primary->readLine(), "primary");
  // A listener and a Messenger under the primary's name, both started after it.
  const std::string name = SingleInstance::primaryName(id);
  ChildProcess listener({QUORVANE_PATH, "listen", "--as", name, "--count", "1"});
  const auto listenerBox = [&]() -> std::uint32_t {
    for (const quorvane::Peer& peer : observer.peers()) {
      if (peer.name == name && peer.pid == listener.pid()) {
        return peer.window;
      }
    }
    return 0;
  };
  ASSERT_TRUE(serveUntil(observer, [&] { return listenerBox() != 0; }));
  Messenger squatter(SingleInstance::primaryName(id));
  ASSERT_TRUE(squatter.ok()) << squatter.error();
  std::vector<std::string> squatted;
  squatter.onMessage([&](const std::string& message) { squatted.push_back(message); });

  for (const char* text : {"one", "two"}) {
    auto later = startQtPeer("core", "single", id);
    ASSERT_EQ(later->readLine(), "secondary");
    later->writeLine("send " + toHex(text));
    // The copy waits on the primary while this process serves its squatter.
    auto status = std::async(std::launch::async, [&] { return later->readLine(); });
    serveUntil(squatter, [&] {
      return status.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
    });
    EXPECT_EQ(status.get(), "status Delivered");
    EXPECT_EQ(primary->readLine(), "message " + toHex(text));
  }
  EXPECT_THAT(squatted, ::testing::IsEmpty());
  // The listener's first text is one sent to it on purpose afterwards.
  EXPECT_EQ(observer.sendTo(listenerBox(), "on purpose"), quorvane::SendStatus::Delivered);
  EXPECT_EQ(listener.readLine(), "MessageReceived: on purpose");
}

TEST(SingleInstanceElection, ALiveClaimThatIsNoCopySaysSo) {
  const std::string id = uniqueName("org.example.Blocked");
  // Another client's claim: a live window marked with the id, listed under the name.
  xcb_connection_t* raw = xcb_connect(nullptr, nullptr);
  ASSERT_EQ(xcb_connection_has_error(raw), 0);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(raw)).data->root;
  const auto atom = [&](const std::string& name) {
    auto reply = winsys::x11::reply(
        xcb_intern_atom_reply, raw,
        xcb_intern_atom(raw, 0, static_cast<uint16_t>(name.size()), name.data()));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  };
  const xcb_window_t fake = xcb_generate_id(raw);
  xcb_create_window(raw, 0, fake, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  xcb_change_property(raw, XCB_PROP_MODE_REPLACE, fake, atom("_QUORVANE_INSTANCE_CLAIM"),
                      atom("UTF8_STRING"), 8, static_cast<uint32_t>(id.size()), id.data());
  xcb_change_property(raw, XCB_PROP_MODE_REPLACE, root,
                      atom("_QUORVANE_APP_" + SingleInstance::primaryName(id)), XCB_ATOM_WINDOW, 32,
                      1, &fake);
  winsys::x11::reply(xcb_get_input_focus_reply, raw, xcb_get_input_focus(raw));

  auto copy = startQtPeer("core", "single", id);
  char window[16];
  std::snprintf(window, sizeof window, "0x%08x", fake);
  EXPECT_THAT(copy->readLine().value_or(""),
              ::testing::AllOf(HasSubstr("error quorvane: the election for \"" + id + "\""),
                               HasSubstr(window), HasSubstr("names no mailbox")));
  EXPECT_EQ(copy->wait(), 3);
  // The plain API says the same, and runs such a copy on its own.
  SingleInstance here(id);
  EXPECT_FALSE(here.ok());
  EXPECT_TRUE(here.isPrimaryInstance());
  EXPECT_THAT(here.error(), HasSubstr(window));
  EXPECT_EQ(here.sendMessage("anyone?"), quorvane::SendStatus::Disconnected);
  xcb_disconnect(raw);
}

// The name becomes the end of the test's name, so it must keep to letters, digits and underscores.
// The bytes are a std::string because one case holds a NUL.
struct MessageCase {
  const char* name;
  std::string bytes;
};

// Repeats blocks of 52 bytes: 50 letters and a two-byte é. For 200 that is three blocks (156
// bytes) and 44 letters, for 201 one letter more, and 1 MiB leaves 48 letters after its last whole
// block, so none of them cuts an é. A size that leaves 51 when divided by 52 would end in half a
// character, which is not valid UTF-8 and so would be refused.
std::string patterned(std::size_t size) {
  std::string text;
  for (std::size_t i = 0; text.size() < size; ++i) {
    text += static_cast<char>('a' + i % 26);
    if (i % 50 == 49) {
      text += "\xC3\xA9";
    }
  }
  text.resize(size);
  return text;
}

// All of these must arrive unchanged. The ack text is accepted here because it lacks the leading
// \xC2\xA7 that its relatives in kRefused carry.
const MessageCase kMessages[] = {
    {"Ascii", "--open /tmp/a.txt"},
    {"MultiByte", "/home/j\xC3\xBCrgen/\xE2\x82\xAC/\xF0\x9F\x98\x80.txt"},
    {"ControlCharacters", "line one\nline two\r\n\ttabbed \x01\x7F"},
    {"LooksLikeAnAckReplyWithoutTheMark", "ACK_RECIEVED:Somebody:0040000A"},
    {"InlineLongest", patterned(200)},
    {"PropertyShortest", patterned(201)},
    {"Large", patterned(std::size_t{1} << 20)},
};

class SingleInstanceMessage : public ::testing::TestWithParam<MessageCase> {};

// Checks the message at both ends of the delivery: in the log that the primary's slot writes and
// in the line it prints. Both are in hex, so control characters and newlines can be compared
// safely.
TEST_P(SingleInstanceMessage, ReachesThePrimarysSignalByteForByte) {
  const std::string id = uniqueName("org.example.Bytes");
  // Declared before the peers, so the file is removed only after both of them have been let go.
  TempPath log;
  auto primary = startQtPeer("core", "single", id, {"--log", log.path});
  ASSERT_EQ(primary->readLine(), "primary");
  auto secondary = startQtPeer("core", "single", id);
  ASSERT_EQ(secondary->readLine(), "secondary");

  // Read while the send waits: the primary's slot prints the message before it returns, and
  // a long one fills the pipe.
  auto shown = std::async(std::launch::async, [&] { return primary->readLine(60s); });
  // The longest case is a command line of over 2 MiB, hence the 60 second limits on the answers in
  // place of the default.
  secondary->writeLine("send " + toHex(GetParam().bytes));
  EXPECT_EQ(secondary->readLine(60s), "status Delivered");
  // Delivered means the primary's slot has run: its log holds the message already.
  EXPECT_EQ(readAll(log.path), toHex(GetParam().bytes) + "\n");
  EXPECT_EQ(shown.get(), "message " + toHex(GetParam().bytes));
}

INSTANTIATE_TEST_SUITE_P(Messages, SingleInstanceMessage, ::testing::ValuesIn(kMessages),
                         [](const auto& info) { return std::string(info.param.name); });

const MessageCase kRefused[] = {
    {"Empty", ""},
    {"NotUtf8", "caf\xE9"},
    {"Surrogate", "\xED\xA0\x80"},
    {"Nul", std::string("a\0b", 3)},
    {"AckRequest",
     "\xC2\xA7"
     "ACK_REQUEST:Someone:0040000A"},
    {"AckReplyAnyCase",
     "\xC2\xA7"
     "ack_Recieved:Someone:0040000A"},
    {"ArgumentsMark",
     "\xC2\xA7"
     "ARGUMENTS:1:/"},
    {"ReplyMark",
     "\xC2\xA7"
     "REPLY:0"},
    {"ReplyRequestMark",
     "\xC2\xA7"
     "REPLY-TO:00400001:x"},
    {"ActivationMark",
     "\xC2\xA7"
     "ACTIVATION:1:t0:x"},
};

class SingleInstanceRefuses : public ::testing::TestWithParam<MessageCase> {};

// Proves that nothing arrived without waiting for a timeout. Messages show in order, so had the
// refused one got through, its line would come before the sentinel's.
TEST_P(SingleInstanceRefuses, WhatWouldNotArriveByteForByte) {
  const std::string id = uniqueName("org.example.Refuse");
  auto primary = startQtPeer("core", "single", id);
  ASSERT_EQ(primary->readLine(), "primary");
  auto secondary = startQtPeer("core", "single", id);
  ASSERT_EQ(secondary->readLine(), "secondary");
  secondary->writeLine("send " + toHex(GetParam().bytes));
  EXPECT_EQ(secondary->readLine(), "status Refused");
  // Nothing reached the primary: the next message it shows is the one sent after.
  secondary->writeLine("send " + toHex("sentinel"));
  EXPECT_EQ(secondary->readLine(), "status Delivered");
  EXPECT_EQ(primary->readLine(), "message " + toHex("sentinel"));
}

INSTANTIATE_TEST_SUITE_P(Messages, SingleInstanceRefuses, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SingleInstancePlain, ThePrimaryHasNobodyToSendToAndTheNameIsShort) {
  const std::string id = uniqueName("org.example.Plain") + std::string(200, 'x');
  SingleInstance instance(id);
  ASSERT_TRUE(instance.ok()) << instance.error();
  EXPECT_TRUE(instance.isPrimaryInstance());
  EXPECT_EQ(instance.id(), id);
  EXPECT_EQ(instance.sendMessage("hello"), quorvane::SendStatus::NoSuchPeer);
  const std::string name = SingleInstance::primaryName(id);
  EXPECT_THAT(name, ::testing::MatchesRegex("quorvane-single-[0-9a-f]{48}"));
  EXPECT_NE(name, SingleInstance::primaryName(id + "y"));

  // Its mailbox is an ordinary one: anybody may send to it by that name.
  std::vector<std::string> received;
  instance.onMessage([&](const std::string& message) { received.push_back(message); });
  Messenger sender(uniqueName("Sender"));
  EXPECT_EQ(sender.send(name, "by name"), quorvane::SendStatus::Delivered);
  EXPECT_THAT(received, ::testing::ElementsAre("by name"));

  SingleInstance empty("");
  EXPECT_FALSE(empty.ok());
  EXPECT_TRUE(empty.isPrimaryInstance());
  EXPECT_THAT(empty.error(), HasSubstr("id that is not empty"));
}

// A command line and its directory, each part as "x" and hex, as qt_peer writes them.
std::string hexLine(const std::string& directory, const std::vector<std::string>& arguments) {
  std::string line = "x" + toHex(directory);
  for (const std::string& argument : arguments) {
    line += " x" + toHex(argument);
  }
  return line;
}

struct ArgumentsCase {
  const char* name;
  std::string directory;
  std::vector<std::string> arguments;
};

const ArgumentsCase kArgumentsCases[] = {
    {"PathsAndUnicode",
     "/home/j\xC3\xBCrgen/\xE2\x82\xAC",
     {"--new-window", "a b.txt", "\xF0\x9F\x98\x80.txt"}},
    // Parts that a line- or space-separated form would lose or split, and ones that look like
    // the form's own counts.
    {"SeparatorsAndEmptyParts", "", {"", "line\nbreak", "12:colon", "\xC2\xA7", ""}},
    {"NoArguments", "/tmp", {}},
    {"Many", "/", std::vector<std::string>(500, "--flag")},
};

class SingleInstanceArguments : public ::testing::TestWithParam<ArgumentsCase> {};

TEST_P(SingleInstanceArguments, ReachThePrimaryPartForPart) {
  const std::string id = uniqueName("org.example.Arguments");
  auto primary = startQtPeer("core", "single", id);
  ASSERT_EQ(primary->readLine(), "primary");
  auto secondary = startQtPeer("core", "single", id);
  ASSERT_EQ(secondary->readLine(), "secondary");
  const std::string line = hexLine(GetParam().directory, GetParam().arguments);
  secondary->writeLine("args " + line);
  EXPECT_EQ(secondary->readLine(), "status Delivered");
  EXPECT_EQ(primary->readLine(), "arguments " + line);
}

INSTANTIATE_TEST_SUITE_P(Lines, SingleInstanceArguments, ::testing::ValuesIn(kArgumentsCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SingleInstanceArgumentsQt, GoInTheSendersDirectoryAndANulIsRefused) {
  const std::string id = uniqueName("org.example.Here");
  auto primary = startQtPeer("core", "single", id);
  ASSERT_EQ(primary->readLine(), "primary");
  auto secondary = startQtPeer("core", "single", id);
  ASSERT_EQ(secondary->readLine(), "secondary");
  char here[4096];
  ASSERT_NE(::getcwd(here, sizeof here), nullptr);
  secondary->writeLine("argshere " + hexLine("a.txt", {}));
  EXPECT_EQ(secondary->readLine(), "status Delivered");
  EXPECT_EQ(primary->readLine(), "arguments " + hexLine(here, {"a.txt"}));

  secondary->writeLine("args " + hexLine("/", {"ok", std::string("a\0b", 3)}));
  EXPECT_EQ(secondary->readLine(), "status Refused");
  secondary->writeLine("send " + toHex("sentinel"));
  EXPECT_EQ(secondary->readLine(), "status Delivered");
  EXPECT_EQ(primary->readLine(), "message " + toHex("sentinel"));
}

// What another program writes in the documented form reaches onArguments(); a text that only
// begins with the mark, or any text while nobody listens for command lines, is a message.
TEST(SingleInstancePlain, TakesTheFormFromAnyProgramAndNothingElse) {
  const std::string id = uniqueName("org.example.Outside");
  SingleInstance instance(id);
  ASSERT_TRUE(instance.ok()) << instance.error();
  std::vector<std::string> messages;
  instance.onMessage([&](const std::string& message) { messages.push_back(message); });
  Messenger sender(uniqueName("Outsider"));
  const std::string name = SingleInstance::primaryName(id);
  const std::string mark =
      "\xC2\xA7"
      "ARGUMENTS:";
  EXPECT_EQ(sender.send(name, mark + "1:/3:a.b"), quorvane::SendStatus::Delivered);
  EXPECT_THAT(messages, ::testing::ElementsAre(mark + "1:/3:a.b"));

  std::vector<std::string> lines;
  instance.onArguments([&](const std::vector<std::string>& arguments, const std::string& where) {
    std::string line = where;
    for (const std::string& argument : arguments) {
      line += "|" + argument;
    }
    lines.push_back(line);
  });
  messages.clear();
  const std::string malformed[] = {
      mark,                    // no working directory
      mark + "2:/",            // a count past the end
      mark + "1:/2:abc",       // bytes after the last part
      mark + "01:/",           // a leading zero
      mark + "1:/1:\xC3\xA9",  // a part that cuts a character
      "\xC2\xA7"
      "arguments:1:/",  // the mark in another case
  };
  for (const std::string& text : malformed) {
    EXPECT_EQ(sender.send(name, text), quorvane::SendStatus::Delivered);
  }
  EXPECT_EQ(sender.send(name, mark + "4:/tmp0:6:-n \xE2\x82\xAC"), quorvane::SendStatus::Delivered);
  EXPECT_THAT(messages, ::testing::ElementsAreArray(malformed));
  EXPECT_THAT(lines, ::testing::ElementsAre("/tmp||-n \xE2\x82\xAC"));
  EXPECT_EQ(instance.sendArguments({"x"}), quorvane::SendStatus::NoSuchPeer);
}

// The primary answers a message once, before the later copy's send returns; a message sent
// without asking gets no answer, and one that asks may go unanswered.
TEST(SingleInstanceReply, ReachesTheLaterCopyOnceAndOnlyWhenAsked) {
  const std::string id = uniqueName("org.example.Reply");
  auto primary = startQtPeer("core", "single", id);
  ASSERT_EQ(primary->readLine(), "primary");
  auto secondary = startQtPeer("core", "single", id);
  ASSERT_EQ(secondary->readLine(), "secondary");

  const std::string answer = "exit 3 \xE2\x82\xAC";
  secondary->writeLine("ask " + toHex("answer:" + answer));
  EXPECT_EQ(secondary->readLine(), "status Delivered reply " + toHex(answer));
  EXPECT_EQ(primary->readLine(), "message " + toHex("answer:" + answer));
  EXPECT_EQ(primary->readLine(), "replied 1 0");

  secondary->writeLine("ask " + toHex("answer:"));
  EXPECT_EQ(secondary->readLine(), "status Delivered reply ");
  EXPECT_EQ(primary->readLine(), "message " + toHex("answer:"));
  EXPECT_EQ(primary->readLine(), "replied 1 0");

  secondary->writeLine("ask " + toHex("no answer wanted here"));
  EXPECT_EQ(secondary->readLine(), "status Delivered reply ");
  EXPECT_EQ(primary->readLine(), "message " + toHex("no answer wanted here"));

  secondary->writeLine("send " + toHex("answer:unasked"));
  EXPECT_EQ(secondary->readLine(), "status Delivered");
  EXPECT_EQ(primary->readLine(), "message " + toHex("answer:unasked"));
  EXPECT_EQ(primary->readLine(), "replied 0 0");
}

// A later copy's launch tokens go with every kind of send, read from its environment, and the
// primary's slots see the message alone; a copy launched without them sends none.
TEST(SingleInstanceActivation, TheLaunchsTokensGoWithEverySend) {
  const std::string id = uniqueName("org.example.Tokens");
  auto primary = startQtPeer("core", "single", id, {"--activation"});
  ASSERT_EQ(primary->readLine(), "primary");
  const std::string token = "wayland-\xE2\x82\xAC-1";
  const std::string startupId = "launcher-1-host-editor-0_TIME77";
  ASSERT_EQ(::setenv("XDG_ACTIVATION_TOKEN", token.c_str(), 1), 0);
  ASSERT_EQ(::setenv("DESKTOP_STARTUP_ID", startupId.c_str(), 1), 0);
  auto launched = startQtPeer("core", "single", id);
  ::unsetenv("XDG_ACTIVATION_TOKEN");
  ::unsetenv("DESKTOP_STARTUP_ID");
  ASSERT_EQ(launched->readLine(), "secondary");
  const std::string tokens = "activation x" + toHex(token) + " x" + toHex(startupId);

  launched->writeLine("send " + toHex("plain"));
  EXPECT_EQ(launched->readLine(), "status Delivered");
  EXPECT_EQ(primary->readLine(), "message " + toHex("plain"));
  EXPECT_EQ(primary->readLine(), tokens);

  launched->writeLine("ask " + toHex("answer:3"));
  EXPECT_EQ(launched->readLine(), "status Delivered reply " + toHex("3"));
  EXPECT_EQ(primary->readLine(), "message " + toHex("answer:3"));
  EXPECT_EQ(primary->readLine(), tokens);
  EXPECT_EQ(primary->readLine(), "replied 1 0");

  launched->writeLine("args " + hexLine("/tmp", {"a.txt"}));
  EXPECT_EQ(launched->readLine(), "status Delivered");
  EXPECT_EQ(primary->readLine(), "arguments " + hexLine("/tmp", {"a.txt"}));
  EXPECT_EQ(primary->readLine(), tokens);

  auto unlaunched = startQtPeer("core", "single", id);
  ASSERT_EQ(unlaunched->readLine(), "secondary");
  unlaunched->writeLine("send " + toHex("from a shell"));
  EXPECT_EQ(unlaunched->readLine(), "status Delivered");
  EXPECT_EQ(primary->readLine(), "message " + toHex("from a shell"));
  EXPECT_EQ(primary->readLine(), "activation x x");
}

// Another program may write the tokens in front of any message; a text that only begins with
// their mark is the message it is, and carries none.
TEST(SingleInstancePlain, TakesTheTokensFromAnyProgramAndNothingElse) {
  const std::string id = uniqueName("org.example.OutsideTokens");
  SingleInstance instance(id);
  ASSERT_TRUE(instance.ok()) << instance.error();
  std::vector<std::string> seen;
  instance.onMessage([&](const std::string& message) {
    seen.push_back(message + "|" + instance.activationToken() + "|" + instance.startupId());
  });
  instance.onArguments([&](const std::vector<std::string>& arguments, const std::string& where) {
    seen.push_back(where + " " + arguments.at(0) + "|" + instance.activationToken() + "|" +
                   instance.startupId());
  });
  Messenger sender(uniqueName("TokenWriter"));
  const std::string name = SingleInstance::primaryName(id);
  const std::string mark =
      "\xC2\xA7"
      "ACTIVATION:";
  const std::string texts[] = {
      mark + "3:tok0:hello",
      mark +
          "0:4:id_1\xC2\xA7"
          "ARGUMENTS:1:/1:a",
      mark + "3:tok",            // no startup id's count
      mark + "3:a\nb0:control",  // a control character in the token
      mark + "0:0:no tokens",    // neither token
      "plain",
  };
  for (const std::string& text : texts) {
    EXPECT_EQ(sender.send(name, text), quorvane::SendStatus::Delivered);
  }
  EXPECT_THAT(seen, ::testing::ElementsAre("hello|tok|", "/ a||id_1", texts[2] + "||",
                                           texts[3] + "||", texts[4] + "||", "plain||"));
  // Outside a callback: the latest message's, which came with none.
  EXPECT_EQ(instance.activationToken(), "");
  EXPECT_EQ(sender.send(name, mark + "3:tok0:again"), quorvane::SendStatus::Delivered);
  EXPECT_EQ(instance.activationToken(), "tok");
}

// A Wayland session without XWayland is told for what it is, and the program carries on alone.
TEST(SingleInstanceDisplay, WithoutAnXServerSaysWhatItCouldNotDo) {
  ASSERT_EQ(::setenv("WAYLAND_DISPLAY", "wayland-7", 1), 0);
  ChildProcess copy({QT_PEER_PATH, "core", "single", "org.example.Alone", "--display", ""});
  ::unsetenv("WAYLAND_DISPLAY");
  const std::string said = copy.readLine().value_or("");
  EXPECT_THAT(said, HasSubstr("error quorvane: no election for \"org.example.Alone\" could be "
                              "held, so this copy runs as the primary: no X server: Quorvane "
                              "needs X11 or XWayland"));
  EXPECT_THAT(said, HasSubstr("XWayland in the compositor"));
  EXPECT_EQ(copy.wait(), 3);
}

// Every kind of Qt application serves both classes from its own event loop.
class QtApplicationKind : public ::testing::TestWithParam<const char*> {};

// Runs a SingleInstance pair first, then sets a Qt Messenger against a plain Messenger in this
// process and sends texts and ack requests in both directions.
TEST_P(QtApplicationKind, ServesSingleInstanceAndMessenger) {
  const std::string id = uniqueName("org.example.Kind");
  auto primary = startQtPeer(GetParam(), "single", id);
  ASSERT_EQ(primary->readLine(), "primary");
  auto secondary = startQtPeer(GetParam(), "single", id);
  ASSERT_EQ(secondary->readLine(), "secondary");
  secondary->writeLine("send " + toHex("handed over"));
  EXPECT_EQ(secondary->readLine(), "status Delivered");
  EXPECT_EQ(primary->readLine(), "message " + toHex("handed over"));

  Messenger messenger(uniqueName("Plain"));
  ASSERT_TRUE(messenger.ok()) << messenger.error();
  const std::string name = uniqueName("Qt\xC3\xA9");
  auto qtMessenger = startQtPeer(GetParam(), "messenger", toHex(name));
  ASSERT_EQ(qtMessenger->readLine(), "messenger");
  ASSERT_TRUE(awaitPeer(messenger, name));
  EXPECT_EQ(messenger.send(name, "to Qt \xE2\x82\xAC"), quorvane::SendStatus::Delivered);
  EXPECT_EQ(qtMessenger->readLine(), "message " + toHex("to Qt \xE2\x82\xAC"));
  EXPECT_EQ(messenger.requestAck(name), quorvane::SendStatus::Delivered);
  EXPECT_EQ(qtMessenger->readLine(), "ackRequested " + messenger.name());

  std::vector<std::string> received;
  messenger.onMessage([&](const std::string& text) { received.push_back(text); });
  qtMessenger->writeLine("send " + toHex(messenger.name()) + " " + toHex("from Qt"));
  // This process has to serve its own mailbox while the peer's send is under way. Reading the
  // peer's status first would block the thread that must take the message.
  EXPECT_TRUE(serveUntil(messenger, [&] { return !received.empty(); }));
  EXPECT_EQ(qtMessenger->readLine(), "status Delivered");
  EXPECT_THAT(received, ::testing::ElementsAre("from Qt"));
  // The Qt side's request waits for this side to answer it.
  qtMessenger->writeLine("ack " + toHex(messenger.name()));
  std::vector<std::string> lines;
  // The short 10ms read lets the loop return to serving the messenger, which must answer the
  // request before the peer can print anything. The result isn't checked here, since too few lines
  // fail the comparison below. The order is fixed: the signal fires inside requestAck, and the
  // status is printed after it returns.
  serveUntil(messenger, [&] {
    if (auto line = qtMessenger->readLine(10ms)) {
      lines.push_back(*line);
    }
    return lines.size() >= 2;
  });
  EXPECT_THAT(lines, ::testing::ElementsAre("ackReceived " + messenger.name(), "status Delivered"));
}

INSTANTIATE_TEST_SUITE_P(Kinds, QtApplicationKind, ::testing::Values("core", "gui", "widgets"),
                         [](const auto& info) {
                           // Copied into a std::string because == between the parameter, a const
                           // char*, and a literal would compare addresses.
                           const std::string kind = info.param;
                           return kind == "core"  ? "CoreApplication"
                                  : kind == "gui" ? "GuiApplication"
                                                  : "Application";
                         });

// Uses a server of its own, so that stopping it leaves the display of the other tests alone.
TEST(QtMessengerDisplay, ALostOneIsSignalled) {
  auto server = Xvfb::start();
  ChildProcess peer(
      {QT_PEER_PATH, "core", "messenger", toHex("Stranded"), "--display", server->display()});
  ASSERT_EQ(peer.readLine(), "messenger");
  server.reset();
  EXPECT_THAT(peer.readLine().value_or(""),
              HasSubstr("disconnected quorvane: lost the connection to the X display :"));
  // The peer's disconnected slot calls quit, which ends exec with 0. A peer brought down by the
  // lost connection would not exit this way.
  EXPECT_EQ(peer.wait(), 0);
}

}  // namespace
}  // namespace qv::test
