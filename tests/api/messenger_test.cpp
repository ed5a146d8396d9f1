// The plain Messenger across real processes on a private X server: texts and
// acknowledgements both ways with the quorvane command, what each failed send answers, what
// is refused rather than altered, and what a program learns when its display goes away.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <fstream>
#include <future>

#include <string>
#include <thread>
#include <vector>

#include <quorvane/messenger.h>

#include "tests/api/api_test_support.h"
#include "tests/support/look_alike_trees.h"
#include "tests/support/xvfb.h"

namespace qv::test {
namespace {

using quorvane::Messenger;
using quorvane::SendStatus;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// As `quorvane listen` prints the texts these tests send: one line, with newline, tab and
// backslash escaped.
std::string listened(const std::string& text) {
  std::string out = "MessageReceived: ";
  for (char c : text) {
    // Each character is replaced once and never looked at again, and the backslash is doubled
    // along with the rest. So a real newline prints as \n, while a backslash followed by the
    // letter n prints as \\n, and the two stay apart.
    out += c == '\\'   ? std::string("\\\\")
           : c == '\n' ? std::string("\\n")
           : c == '\t' ? std::string("\\t")
                       : std::string(1, c);
  }
  return out;
}

// Holds the file for as long as the object lives, so it has to outlast the process that reads it.
// Don't copy one: the first copy to go would unlink the path under the other.
struct TextFile {
  explicit TextFile(const std::string& content) {
    // A writable array, since mkstemp puts the chosen name in place of the six X's. It also
    // creates the file, so the name is already claimed when it is opened again by path.
    char name[] = "/tmp/quorvane-api-text-XXXXXX";
    const int fd = ::mkstemp(name);
    ::close(fd);
    path = name;
    // The temporary stream is flushed and closed at the end of this statement, so the whole
    // content is there before a child process opens the file.
    std::ofstream(path, std::ios::binary) << content;
  }
  ~TextFile() { ::unlink(path.c_str()); }
  std::string path;
};

struct TextCase {
  // Becomes the end of the test's name, so it must be unique in its table and made of letters,
  // digits and underscores.
  const char* name;
  std::string text;
};

// Exactly `size` ASCII bytes, with a varying letter every 97 bytes so that a lost, repeated or
// shifted piece shows in the comparison. Offset 0 gets 'a', 97 gets 't' (97 % 26 = 19) and 194
// gets 'm' (194 % 26 = 12). The letters start over after 26 * 97 = 2522 bytes.
std::string patterned(std::size_t size) {
  std::string text(size, 'x');
  for (std::size_t i = 0; i < size; i += 97) {
    text[i] = static_cast<char>('a' + i % 26);
  }
  return text;
}

// Short texts travel inside the messages, longer ones in a property: both sides of the
// boundary, and the characters UTF-8 spells in two, three and four bytes.
const TextCase kTexts[] = {
    {"Ascii", "hello"},
    {"MultiByte",
     "Gr\xC3\xBC\xC3\x9F"
     "e \xE2\x82\xAC \xF0\x9F\x98\x80"},
    {"LinesAndQuotes", "two\nlines \\ \"quoted\"\ttab"},
    {"InlineLongest", patterned(200)},
    {"PropertyShortest", patterned(201)},
    {"Large", patterned(std::size_t{1} << 20)},
};

class MessengerWithTheCommand : public ::testing::TestWithParam<TextCase> {};

TEST_P(MessengerWithTheCommand, TextsCrossBothWays) {
  Messenger messenger(uniqueName("Api"));
  ASSERT_TRUE(messenger.ok()) << messenger.error();
  const std::string listenerName = uniqueName("Listener");
  auto listener = startListener(messenger, listenerName, {"--count", "1"});

  // Read while the send waits: the listener prints the text before it answers, and a long
  // one fills the pipe.
  auto printed = std::async(std::launch::async, [&] { return listener->readLine(60s); });
  // The send stays on the thread that made the Messenger, as one from another thread is refused;
  // the pipe read is what moves to the other thread.
  EXPECT_EQ(messenger.send(listenerName, GetParam().text), SendStatus::Delivered);
  EXPECT_EQ(printed.get(), listened(GetParam().text));
  // With --count 1 the listener ends by itself after the one text, so no signal is needed.
  EXPECT_EQ(listener->wait(), 0);

  std::vector<std::string> received;
  messenger.onMessage([&](const std::string& text) { received.push_back(text); });
  // A file, since one argument of a command line holds at most 128 KiB.
  TextFile file(GetParam().text);
  ChildProcess sender({QUORVANE_PATH, "send", "--to", messenger.name(), "--file", file.path});
  // Serving comes before waiting for the command: the handler runs on this thread, so a wait for
  // the sender's exit here would leave its text with nobody to take it.
  EXPECT_TRUE(serveUntil(
      messenger, [&] { return !received.empty(); }, 60s));
  EXPECT_EQ(sender.wait(), 0);
  EXPECT_THAT(received, ::testing::ElementsAre(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(Texts, MessengerWithTheCommand, ::testing::ValuesIn(kTexts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MessengerAcknowledgement, GoesBothWaysAndNamesTheOtherSide) {
  Messenger messenger(uniqueName("Asker"));
  ASSERT_TRUE(messenger.ok()) << messenger.error();
  const std::string listenerName = uniqueName("Responder");
  auto listener = startListener(messenger, listenerName, {"--count", "1"});
  // Looked up before the request, so that the window named in the reply can be compared with the
  // one the peer list gives.
  const auto responder = findPeer(messenger, listenerName);
  ASSERT_TRUE(responder);

  std::vector<quorvane::Peer> answered;
  std::vector<std::string> texts;
  messenger.onAckReceived([&](const quorvane::Peer& from) { answered.push_back(from); });
  messenger.onMessage([&](const std::string& text) { texts.push_back(text); });
  // The reply arrives while the request's send waits.
  EXPECT_EQ(messenger.requestAck(listenerName), SendStatus::Delivered);
  // Checked with ASSERT because the lines below index the first element. Exactly one reply must
  // have come by the time requestAck returned, as nothing serves the Messenger in between.
  ASSERT_EQ(answered.size(), 1u);
  EXPECT_EQ(answered[0].name, listenerName);
  EXPECT_EQ(answered[0].window, responder->window);
  EXPECT_EQ(answered[0].program, "quorvane");
  EXPECT_EQ(answered[0].pid, listener->pid());
  // The reply went to onAckReceived alone; it must not show up as an ordinary message too.
  EXPECT_TRUE(texts.empty());
  // The name goes into the pattern as it stands, so it must hold no characters special to a
  // regular expression. After it come eight uppercase hexadecimal digits, as in 0040000A.
  EXPECT_THAT(listener->readLine().value_or(""),
              MatchesRegex("ACKRequested: " + messenger.name() + ":[0-9A-F]{8}"));
  EXPECT_EQ(listener->wait(), 0);

  std::vector<quorvane::Peer> askers;
  messenger.onAckRequested([&](const quorvane::Peer& from) { askers.push_back(from); });
  ChildProcess ack({QUORVANE_PATH, "ack", "--to", messenger.name(), "--as", "Asker"});
  // The command's reply can be read only after the request has been served here, so this comes
  // before readLine and wait.
  EXPECT_TRUE(serveUntil(messenger, [&] { return !askers.empty(); }));
  const auto reply = ack.readLine();
  EXPECT_EQ(ack.wait(), 0);
  ASSERT_EQ(askers.size(), 1u);
  EXPECT_EQ(askers[0].name, "Asker");
  EXPECT_EQ(askers[0].program, "quorvane");
  EXPECT_EQ(askers[0].pid, ack.pid());
  EXPECT_THAT(reply.value_or(""),
              MatchesRegex("ACK_RECIEVED:" + messenger.name() + ":[0-9A-F]{8}"));
  EXPECT_TRUE(texts.empty());
}

TEST(MessengerAcknowledgement, ATextThatOnlyLooksLikeOneIsAMessageUntilOneIsAskedFor) {
  Messenger messenger(uniqueName("Plain"));
  Messenger sender(uniqueName("Sender"));
  ASSERT_TRUE(messenger.ok() && sender.ok());
  std::vector<std::string> texts;
  int acks = 0;
  messenger.onMessage([&](const std::string& text) { texts.push_back(text); });
  messenger.onAckReceived([&](const quorvane::Peer&) { ++acks; });
  // Has the form of a real reply, down to the spelling, but this Messenger has asked nobody. With
  // no request pending it has to reach onMessage unchanged, and the acknowledgement count stays at
  // 0.
  const std::string lookalike = "ACK_RECIEVED:Somebody:0040000A";
  // Both Messengers belong to this thread and nothing serves the receiver separately: its handler
  // has already run when the send returns.
  EXPECT_EQ(sender.send(messenger.name(), lookalike), SendStatus::Delivered);
  EXPECT_THAT(texts, ::testing::ElementsAre(lookalike));
  EXPECT_EQ(acks, 0);
}

TEST(MessengerPeers, ListsEveryOtherControlWithItsProgramAndReachesItsWindow) {
  Messenger messenger(uniqueName("Lister"));
  ASSERT_TRUE(messenger.ok()) << messenger.error();
  const std::string a = uniqueName("PeerA");
  const std::string b = uniqueName("PeerB");
  // Started without --count, this listener runs until the SIGTERM at the end of the test; the
  // second one ends after its single text.
  auto first = startListener(messenger, a);
  auto second = startListener(messenger, b, {"--count", "1"});
  const auto peers = messenger.peers();
  const auto peerB = findPeer(messenger, b);
  ASSERT_TRUE(findPeer(messenger, a) && peerB);
  EXPECT_FALSE(findPeer(messenger, messenger.name())) << "a Messenger is not its own peer";
  EXPECT_EQ(findPeer(messenger, a)->pid, first->pid());
  EXPECT_EQ(peerB->program, "quorvane");
  EXPECT_EQ(peerB->pid, second->pid());

  // Addresses the window found in the peer list, so no name is looked up by the caller's choice of
  // text.
  EXPECT_EQ(messenger.sendTo(peerB->window, "direct"), SendStatus::Delivered);
  EXPECT_EQ(second->readLine(), listened("direct"));
  EXPECT_EQ(second->wait(), 0);
  first->signal(SIGTERM);
  EXPECT_EQ(first->wait(), 0);
}

TEST(MessengerPeers, ASearchPastItsBoundAmongLookAlikesSaysTheListIsIncomplete) {
  Messenger messenger(uniqueName("Lister"));
  ASSERT_TRUE(messenger.ok()) << messenger.error();
  EXPECT_TRUE(messenger.peersComplete());
  const std::string below = uniqueName("Below");
  auto sink = startListener(messenger, below);
  // A connection separate from the Messenger's, so the crowd of windows belongs to another client.
  // It stays open until the end, because the later searches must succeed with the crowd still
  // there.
  xcb_connection_t* crowd = xcb_connect(nullptr, nullptr);
  // Chains so deep that no walk reads them within the short bound (each level costs a round
  // trip), yet few enough windows that the whole display is listed well within the default
  // bound, in a sanitizer build on a loaded machine too.
  publishLookAlikes(crowd, {1, 2, 3000});
  // Set after the Messenger was built and still effective: the bound applies to the searches that
  // follow, not just to Messengers made later.
  setenv("QUORVANE_WALK_TIMEOUT_MS", "30", 1);
  const auto partial = messenger.peers();
  EXPECT_FALSE(messenger.peersComplete());
  // TimedOut and not NoSuchPeer: a search that was cut short cannot tell that the name is absent,
  // and here the listener does exist.
  EXPECT_EQ(messenger.send(below, "cut short"), SendStatus::TimedOut);
  // Back to the default bound before the searches below, which have to get through the same crowd.
  unsetenv("QUORVANE_WALK_TIMEOUT_MS");

  EXPECT_TRUE(findPeer(messenger, below));
  // The answer follows the latest listing: true before the crowd, false after the cut search, true
  // again now.
  EXPECT_TRUE(messenger.peersComplete());
  EXPECT_EQ(messenger.send(below, "in time"), SendStatus::Delivered);
  EXPECT_EQ(sink->readLine(), listened("in time")) << "the text cut short never arrived";
  sink->signal(SIGTERM);
  EXPECT_EQ(sink->wait(), 0);
  xcb_disconnect(crowd);
}

// What a send answers when nobody takes the text, one case per way of not taking it.
struct Absence {
  const char* name;
  // Starts whatever the case needs and answers the name to send to.
  std::function<std::string(Messenger&, std::unique_ptr<ChildProcess>&)> arrange;
  // A list, since a case may have more than one right answer; the send's status must be one of
  // them.
  std::vector<SendStatus> expected;
};

const Absence kAbsences[] = {
    {"Nobody",
     [](Messenger&, std::unique_ptr<ChildProcess>&) { return uniqueName("Nobody"); },
     {SendStatus::NoSuchPeer}},
    {"StoppedPeer",
     [](Messenger& messenger, std::unique_ptr<ChildProcess>& peer) {
       const std::string name = uniqueName("Sleeper");
       peer = startListener(messenger, name);
       // Stopped only after startListener has seen it on the display. The name is then still
       // found, but nobody answers, which gives TimedOut where a missing name would give
       // NoSuchPeer.
       peer->signal(SIGSTOP);
       return name;
     },
     {SendStatus::TimedOut}},
    {"PeerVanishesMidSend",
     [](Messenger&, std::unique_ptr<ChildProcess>& peer) {
       const std::string name = uniqueName("Vanisher");
       // The helper calls _exit inside its message handler, before the sender has its answer.
       // Whether the loss shows as a missing peer or a broken exchange depends on timing, so both
       // statuses are accepted.
       peer = startMessengerPeer(name, {"--exit-on-message"});
       return name;
     },
     {SendStatus::NoSuchPeer, SendStatus::Disconnected}},
};

class MessengerWithoutTaker : public ::testing::TestWithParam<Absence> {};

TEST_P(MessengerWithoutTaker, SaysWhatCameOfTheTextAndGoesOn) {
  Messenger messenger(uniqueName("Sender"));
  ASSERT_TRUE(messenger.ok()) << messenger.error();
  std::unique_ptr<ChildProcess> peer;
  const std::string to = GetParam().arrange(messenger, peer);
  // The accepted statuses are the container and the send's result is the element looked for. The
  // send happens once, inside this line.
  EXPECT_THAT(GetParam().expected, ::testing::Contains(messenger.send(to, "anyone there?")));
  // The Nobody case starts no process and leaves this null. The stopped listener needs SIGCONT, as
  // it would otherwise stay suspended and could not act on an ordinary request to end.
  if (peer) {
    peer->signal(SIGCONT);
  }
  // The Messenger is as good as before.
  EXPECT_TRUE(messenger.ok()) << messenger.error();
  const std::string listenerName = uniqueName("After");
  auto listener = startListener(messenger, listenerName, {"--count", "1"});
  EXPECT_EQ(messenger.send(listenerName, "still here"), SendStatus::Delivered);
  EXPECT_EQ(listener->readLine(), listened("still here"));
}

INSTANTIATE_TEST_SUITE_P(Absences, MessengerWithoutTaker, ::testing::ValuesIn(kAbsences),
                         [](const auto& info) { return std::string(info.param.name); });

// Texts that could not arrive as they were sent.
const TextCase kUnsendable[] = {
    {"Empty", ""},
    {"Nul", std::string("before\0after", 12)},
    {"Latin1", "caf\xE9"},
    {"LoneContinuation", "a\x80z"},
    {"Overlong", "\xC0\xAF"},
    {"Surrogate", "\xED\xA0\x80"},
    {"AboveUnicode", "\xF4\x90\x80\x80"},
    {"CutSequence", "euro \xE2\x82"},
    {"LongerThan16MiB", std::string((std::size_t{16} << 20) + 1, 'y')},
};

class MessengerRefuses : public ::testing::TestWithParam<TextCase> {};

TEST_P(MessengerRefuses, WhatCouldNotArriveUnchanged) {
  Messenger messenger(uniqueName("Sender"));
  ASSERT_TRUE(messenger.ok()) << messenger.error();
  const std::string listenerName = uniqueName("Strict");
  auto listener = startListener(messenger, listenerName, {"--count", "1"});
  // The text is tried by name and then by window, and both ways must refuse it. A text that
  // slipped through would also use up the listener's --count 1, so the sentinel would fail as
  // well.
  EXPECT_EQ(messenger.send(listenerName, GetParam().text), SendStatus::Refused);
  const auto peer = findPeer(messenger, listenerName);
  ASSERT_TRUE(peer);
  EXPECT_EQ(messenger.sendTo(peer->window, GetParam().text), SendStatus::Refused);
  // Nothing reached the listener: the next text it prints is the one sent after.
  EXPECT_EQ(messenger.send(listenerName, "sentinel"), SendStatus::Delivered);
  EXPECT_EQ(listener->readLine(), listened("sentinel"));
  EXPECT_EQ(listener->wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(Texts, MessengerRefuses, ::testing::ValuesIn(kUnsendable),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MessengerNames, ThatNoWalkCouldFindAreNotSentTo) {
  Messenger messenger(uniqueName("Sender"));
  ASSERT_TRUE(messenger.ok()) << messenger.error();
  // An empty name and one of 65 characters can never have been published, as the names table below
  // shows, so the answer is the one for a peer that does not exist.
  EXPECT_EQ(messenger.send("", "x"), SendStatus::NoSuchPeer);
  EXPECT_EQ(messenger.send(std::string(65, 'a'), "x"), SendStatus::NoSuchPeer);
  // Bytes that are not UTF-8, or that hold a NUL, are refused as malformed, which is kept apart
  // from a name nobody has.
  EXPECT_EQ(messenger.send("caf\xE9", "x"), SendStatus::Refused);
  EXPECT_EQ(messenger.send(std::string("a\0b", 3), "x"), SendStatus::Refused);
  EXPECT_EQ(messenger.requestAck(""), SendStatus::NoSuchPeer);
  // Zero is X's None, and 0xFFFFFFFF has the top three bits set, which no X resource id does.
  // Neither can be a window.
  EXPECT_EQ(messenger.sendTo(0, "x"), SendStatus::NoSuchPeer);
  EXPECT_EQ(messenger.sendTo(0xFFFFFFFFu, "x"), SendStatus::NoSuchPeer);
  EXPECT_EQ(messenger.requestAckTo(0), SendStatus::NoSuchPeer);
}

struct NameCase {
  const char* name;
  // The name handed to the constructor, as opposed to `name`, which labels the test.
  std::string published;
  bool ok;
};

// Repeats whole characters, so the count is in characters: 64 of the two-byte unit make 128 bytes
// and 64 of the four-byte one 256, both within the limit of 64.
std::string repeated(const std::string& unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) {
    out += unit;
  }
  return out;
}

// The limit counts characters, not bytes.
const NameCase kNames[] = {
    {"Empty", "", false},
    {"SixtyFiveCharacters", std::string(65, 'n'), false},
    {"NotUtf8", "caf\xE9", false},
    {"Nul", std::string("a\0b", 3), false},
    {"SixtyFourTwoByteCharacters", repeated("\xC3\xA9", 64), true},
    {"SixtyFourFourByteCharacters", repeated("\xF0\x9D\x84\x9E", 64), true},
};

class MessengerPublishes : public ::testing::TestWithParam<NameCase> {};

TEST_P(MessengerPublishes, OnlyNamesAWalkFinds) {
  // A name that cannot be published does not make the constructor throw; the object exists, with
  // ok() false, and still reports the name it was given.
  Messenger named(GetParam().published);
  EXPECT_EQ(named.ok(), GetParam().ok) << named.error();
  EXPECT_EQ(named.name(), GetParam().published);
  Messenger sender(uniqueName("Sender"));
  ASSERT_TRUE(sender.ok()) << sender.error();
  if (GetParam().ok) {
    EXPECT_TRUE(named.error().empty());
    EXPECT_EQ(sender.send(GetParam().published, "found"), SendStatus::Delivered);
  } else {
    EXPECT_THAT(named.error(), HasSubstr("quorvane: cannot publish a Messenger"));
    // The sender is live and could be found, so Disconnected tells of this Messenger's own state
    // and not of the target.
    EXPECT_EQ(named.send(sender.name(), "x"), SendStatus::Disconnected);
    // poll ignores a negative descriptor, so a loop that watches this one simply gets nothing from
    // it.
    EXPECT_EQ(named.fd(), -1);
  }
}

INSTANTIATE_TEST_SUITE_P(Names, MessengerPublishes, ::testing::ValuesIn(kNames),
                         [](const auto& info) { return std::string(info.param.name); });

// Two programs that send to each other at the same moment do not wait on each other: the
// peer's reply is handed to this Messenger while its own send still waits.
TEST(MessengerCallbacks, RunInsideASendWhileItWaits) {
  Messenger messenger(uniqueName("Caller"));
  ASSERT_TRUE(messenger.ok()) << messenger.error();
  const std::string peerName = uniqueName("Echo");
  auto peer = startMessengerPeer(peerName, {"--echo-to", messenger.name()});
  // Recorded with each text, to tell a handler that ran inside the send from one that ran after
  // it.
  bool sending = false;
  std::vector<std::pair<std::string, bool>> received;
  messenger.onMessage([&](const std::string& text) { received.emplace_back(text, sending); });
  sending = true;
  // The peer takes "ping" and, still in its handler, sends "echo:ping" back and waits for that to
  // be answered. This side must therefore run its handler inside the waiting send; if it did not,
  // each would wait on the other.
  EXPECT_EQ(messenger.send(peerName, "ping"), SendStatus::Delivered);
  sending = false;
  EXPECT_THAT(received, ::testing::ElementsAre(std::make_pair(std::string("echo:ping"), true)));
  EXPECT_EQ(peer->readLine(), "message " + toHex("ping"));
  EXPECT_EQ(peer->readLine(), "echoed Delivered");
}

TEST(MessengerCallbacks, ThatThrowStillLetTheTextCountAsHandedOver) {
  Messenger receiver(uniqueName("Thrower"));
  Messenger sender(uniqueName("Sender"));
  ASSERT_TRUE(receiver.ok() && sender.ok());
  int calls = 0;
  receiver.onMessage([&](const std::string&) {
    ++calls;
    // Sender and receiver share this thread, so an exception that escaped the receiver would come
    // out of the send below. It must be contained, and the second send shows the handler is still
    // called afterwards.
    throw std::runtime_error("the handler failed");
  });
  EXPECT_EQ(sender.send(receiver.name(), "one"), SendStatus::Delivered);
  EXPECT_EQ(sender.send(receiver.name(), "two"), SendStatus::Delivered);
  EXPECT_EQ(calls, 2);
}

TEST(MessengerThreads, AnotherThreadIsRefused) {
  Messenger messenger(uniqueName("Owned"));
  ASSERT_TRUE(messenger.ok()) << messenger.error();
  Messenger target(uniqueName("Target"));
  int received = 0;
  target.onMessage([&](const std::string&) { ++received; });
  // Starts as a status the test does not expect, so Refused can only have come from the call. The
  // join orders the thread's write before the read below.
  SendStatus fromElsewhere = SendStatus::Delivered;
  std::thread([&] { fromElsewhere = messenger.send(target.name(), "x"); }).join();
  EXPECT_EQ(fromElsewhere, SendStatus::Refused);
  EXPECT_EQ(received, 0);
  // The same send from the owning thread goes through, so the refusal was about the thread and
  // left the Messenger usable. One text in total has arrived.
  EXPECT_EQ(messenger.send(target.name(), "x"), SendStatus::Delivered);
  EXPECT_EQ(received, 1);
}

TEST(MessengerDisplay, WithoutOneSaysSoInWordsAPersonCanActOn) {
  // The empty display makes the helper unset both DISPLAY and WAYLAND_DISPLAY. Its exit status 3
  // is the one it uses when its Messenger is not ok.
  ChildProcess unset({MESSENGER_PEER_PATH, toHex("Anyone"), "--display", ""});
  EXPECT_THAT(unset.readLine().value_or(""),
              HasSubstr("error quorvane: no X display: DISPLAY is not set"));
  EXPECT_EQ(unset.wait(), 3);
  ChildProcess unreachable({MESSENGER_PEER_PATH, toHex("Anyone"), "--display", ":9999"});
  EXPECT_THAT(unreachable.readLine().value_or(""),
              HasSubstr("error quorvane: cannot open the X display :9999"));
  EXPECT_EQ(unreachable.wait(), 3);
}

TEST(MessengerDisplay, ALostOneTurnsOkFalseAndEverySendDisconnected) {
  // A server of its own, since the test takes it down; the display the other tests use is left
  // alone.
  auto server = Xvfb::start();
  ChildProcess peer({MESSENGER_PEER_PATH, toHex("Stranded"), "--display", server->display()});
  // The helper must be connected before the server goes. Otherwise it would fail at the start with
  // an error line and status 3.
  ASSERT_EQ(peer.readLine(), "ready");
  server.reset();
  // Losing the server ends the helper's poll, and its next turn finds ok() false. It then tries a
  // send to "anyone", prints that status, prints the "lost" line and returns 0. The status is
  // Disconnected, not NoSuchPeer, although nobody has that name.
  EXPECT_EQ(peer.readLine(), "status Disconnected");
  EXPECT_THAT(peer.readLine().value_or(""),
              HasSubstr("lost quorvane: lost the connection to the X display :"));
  EXPECT_EQ(peer.wait(), 0);
}

}  // namespace
}  // namespace qv::test
