// The quorvane command across real processes on a private X server: controls in different
// programs find each other, exchange texts and acknowledgements, and survive peers that stop,
// die or flood them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/api/hex.h"
#include "tests/support/child_process.h"
#include "tests/support/xvfb.h"
#include "tests/tools/cli_process.h"

namespace qv::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Each send runs to its end before the next begins, so the listener's lines have a fixed order.
// The count of 3 matches the three sends, which lets the listener exit by itself for the final
// wait.
TEST(QuorvaneCommand, SendsByNameAndEscapesWhatItPrints) {
  const std::string name = uniqueName("Listener");
  auto listener = listen(name, {"--count", "3"});
  EXPECT_EQ(quorvane({"send", "--to", name, "hello"}).status, 0);
  EXPECT_EQ(quorvane({"send", "--to", name, "two\nlines \\ here"}).status, 0);
  // The literal is split before the "e" because a hex escape takes every hex digit that follows
  // it: \x9Fe would be read as one number. The characters take two, three and four bytes in UTF-8.
  EXPECT_EQ(quorvane({"send", "--to", name,
                      "Gr\xC3\xBC\xC3\x9F"
                      "e \xE2\x82\xAC \xF0\x9F\x98\x80"})
                .status,
            0);
  EXPECT_EQ(listener->readLine(), "MessageReceived: hello");
  // The newline is printed as \n and the backslash is doubled, so one message stays one line of
  // output and can be read with one readLine.
  EXPECT_EQ(listener->readLine(), "MessageReceived: two\\nlines \\\\ here");
  EXPECT_EQ(listener->readLine(),
            "MessageReceived: Gr\xC3\xBC\xC3\x9F"
            "e \xE2\x82\xAC \xF0\x9F\x98\x80");
  EXPECT_EQ(listener->wait(), 0);
}

TEST(QuorvaneCommand, TheAcknowledgementComesBackAcrossProcesses) {
  const std::string name = uniqueName("Responder");
  auto listener = listen(name, {"--count", "1"});
  const Result ack = quorvane({"ack", "--to", name, "--as", "Asker"});
  ASSERT_EQ(ack.status, 0);
  ASSERT_EQ(ack.lines.size(), 1u);
  // The name goes into the pattern unescaped, which works because uniqueName adds only a dash and
  // digits to a plain stem.
  EXPECT_THAT(ack.lines[0], ::testing::MatchesRegex("ACK_RECIEVED:" + name + ":[0-9A-F]{8}"));
  EXPECT_THAT(listener->readLine().value_or(""),
              ::testing::MatchesRegex("ACKRequested: Asker:[0-9A-F]{8}"));
  EXPECT_EQ(listener->wait(), 0);
}

TEST(QuorvaneCommand, ListShowsEveryControlWithItsProgram) {
  const std::string a = uniqueName("ListA");
  const std::string b = uniqueName("ListB");
  auto first = listen(a);
  auto second = listen(b);
  std::map<std::string, std::string> rows;
  // Rows are keyed by the text before the first tab, so controls from elsewhere on the display do
  // no harm and the order of the list does not matter.
  for (const std::string& line : quorvane({"list"}).lines) {
    rows[line.substr(0, line.find('\t'))] = line;
  }
  // This has to stop the test before rows[a] and rows[b] are used: operator[] would add an empty
  // row for a missing name, and the search for "hwnd:" in it would give a wrong position.
  ASSERT_TRUE(rows.count(a) && rows.count(b));
  EXPECT_THAT(rows[a], ::testing::MatchesRegex(a + "\thwnd:[0-9]+\tprogram:quorvane\tpid:" +
                                               std::to_string(first->pid())));
  EXPECT_THAT(rows[b], HasSubstr("pid:" + std::to_string(second->pid())));

  // A direct address from the list reaches that control alone.
  const std::string hwnd = rows[b].substr(rows[b].find("hwnd:") + 5);
  EXPECT_EQ(quorvane({"send", "--hwnd", hwnd.substr(0, hwnd.find('\t')), "direct"}).status, 0);
  EXPECT_EQ(second->readLine(), "MessageReceived: direct");
  // These listeners were started without a count, so they run until they are told to stop. SIGTERM
  // has to end them in an orderly way, with status 0.
  first->signal(SIGTERM);
  second->signal(SIGTERM);
  EXPECT_EQ(first->wait(), 0);
  EXPECT_EQ(second->wait(), 0);
}

// The rows lack a target or a text, name two targets at once, use the handle 0 or name an unknown
// command. Status 2 keeps such mistakes apart from the 3, 4 and 5 that other tests expect when a
// send fails for want of a control, by timeout or by length.
TEST(QuorvaneCommand, AWrongCommandLineIsAUsageError) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"send"},
                                             {"send", "hi"},
                                             {"send", "--to", "a", "--hwnd", "5", "x"},
                                             {"send", "--hwnd", "0", "x"},
                                             {"ack"},
                                             {"listen"},
                                             {"frobnicate"}}) {
    EXPECT_EQ(quorvane(args).status, 2) << ::testing::PrintToString(args);
  }
  // A desktop name that is not known counts as a usage error too, though it comes from the
  // environment. Asking for help is no error.
  EXPECT_EQ(quorvane({"list"}, {"QUORVANE_DESKTOP=elsewhere"}).status, 2);
  EXPECT_EQ(quorvane({"send", "--help"}).status, 0);
}

TEST(QuorvaneCommand, OptionsTakeTheirValueEveryWayAndAWrongOneIsNamed) {
  const std::string name = uniqueName("Options");
  auto listener = listen(name, {"--count", "4"});
  // The four forms must give the same result. After "--" nothing is an option any more, so
  // "--dashed" is sent as the text.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"send", "--to", name, "spaced"},
                                             {"send", "--to=" + name, "joined"},
                                             {"send", "-t", name, "short"},
                                             {"send", "-t", name, "--", "--dashed"}}) {
    EXPECT_EQ(quorvane(args).status, 0) << ::testing::PrintToString(args);
  }
  EXPECT_EQ(listener->readLine(), "MessageReceived: spaced");
  EXPECT_EQ(listener->readLine(), "MessageReceived: joined");
  EXPECT_EQ(listener->readLine(), "MessageReceived: short");
  EXPECT_EQ(listener->readLine(), "MessageReceived: --dashed");
  EXPECT_EQ(listener->wait(), 0);

  struct Wrong {
    std::vector<std::string> args;
    std::string says;
  };
  // The error is looked for as one whole line among those on stderr, so other lines may stand
  // beside it. For "--bogus=1" the message names the option without its value.
  for (const Wrong& wrong : std::vector<Wrong>{
           {{"send", "--bogus", "x"}, "quorvane send: unknown option --bogus"},
           {{"send", "--bogus=1", "x"}, "quorvane send: unknown option --bogus"},
           {{"send", "-x", "y"}, "quorvane send: unknown option -x"},
           {{"send", "x", "--to"}, "quorvane send: option --to needs a value"},
           {{"list", "--json=yes"}, "quorvane list: option --json takes no value"},
       }) {
    const Result result = quorvane(wrong.args);
    EXPECT_EQ(result.status, 2) << ::testing::PrintToString(wrong.args);
    EXPECT_THAT(result.errors, ::testing::Contains(wrong.says))
        << ::testing::PrintToString(wrong.args);
  }
}

TEST(QuorvaneCommand, EveryCommandSaysTheVersion) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--version"}, {"list", "--version"}, {"send", "--version"}, {"listen", "--version"}}) {
    // DISPLAY is removed to show that the version can be had where no X server is reachable.
    const Result result = quorvane(args, {"-DISPLAY"});
    EXPECT_EQ(result.status, 0) << ::testing::PrintToString(args);
    EXPECT_THAT(result.lines, ::testing::ElementsAre("quorvane " QUORVANE_VERSION));
  }
}

TEST(QuorvaneCommand, ListGivesNamesExactlyAsPublishedAsLinesAndAsJson) {
  // Each name holds characters that one of the two formats must treat with care: a tab, a newline,
  // a quote with a backslash, and letters outside ASCII.
  const std::string stem = uniqueName("Odd");
  const std::vector<std::string> names{stem + "\ttab", stem + "\nline", stem + "\"quote\\back",
                                       stem + "\xC3\xA9t\xC3\xA9"};
  std::vector<std::unique_ptr<CliProcess>> listeners;
  for (const std::string& name : names) {
    listeners.push_back(listen(name));
  }
  const Result lines = quorvane({"list"});
  const Result json = quorvane({"list", "--json"});
  ASSERT_EQ(lines.status, 0);
  ASSERT_EQ(json.status, 0);
  // readLine has taken the line ends off, so they are put back to search the JSON as one text.
  // This is also why the document is expected to end in "]" and a newline.
  std::string document;
  for (const std::string& line : json.lines) {
    document += line + "\n";
  }
  const std::vector<std::pair<std::string, std::string>> expected{
      {stem + "\\ttab", "\"" + stem + "\\u0009tab\""},
      {stem + "\\nline", "\"" + stem + "\\u000aline\""},
      {stem + "\"quote\\\\back", "\"" + stem + "\\\"quote\\\\back\""},
      {stem + "\xC3\xA9t\xC3\xA9", "\"" + stem + "\xC3\xA9t\xC3\xA9\""}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& [line, literal] = expected[i];
    EXPECT_THAT(lines.lines, ::testing::Contains(::testing::StartsWith(line + "\thwnd:")))
        << "a name with a tab, newline or backslash in it stays on its line";
    EXPECT_THAT(document, HasSubstr("{\"name\": " + literal + ", \"hwnd\": ")) << document;
    const std::size_t pidAt = document.find("\"pid\": " + std::to_string(listeners[i]->pid()));
    EXPECT_NE(pidAt, std::string::npos) << document;
  }
  EXPECT_EQ(document.front(), '[');
  EXPECT_EQ(document.substr(document.size() - 2), "]\n");
  // The listeners must stay up until both lists have been taken, so they are stopped at the very
  // end.
  for (auto& listener : listeners) {
    listener->signal(SIGTERM);
    EXPECT_EQ(listener->wait(), 0);
  }
}

TEST(QuorvaneCommand, TheInProcessDesktopIsThereWhenAskedForByName) {
  // With DISPLAY removed and the desktop set to memory, the command cannot fall back on the X
  // server that the tests run on.
  const Environment memory{"-DISPLAY", "QUORVANE_DESKTOP=memory"};
  const Result list = quorvane({"list"}, memory);
  EXPECT_EQ(list.status, 0);
  EXPECT_THAT(list.lines, ::testing::IsEmpty());
  EXPECT_THAT(list.errors, ::testing::IsEmpty());
  // The X display's listeners are not there.
  const std::string name = uniqueName("OnX");
  auto listener = listen(name);
  // The listener runs on X while this send looks at a desktop of its own process, so a name that
  // exists is still not found and the status is 3.
  const Result send = quorvane({"send", "--to", name, "hi"}, memory);
  EXPECT_EQ(send.status, 3);
  EXPECT_THAT(send.errors, ::testing::ElementsAre("quorvane: not sent: no control named \"" + name +
                                                  "\" is running"));
}

// mkstemp creates the file and so reserves its name; the stream then opens it again by that name,
// in binary mode so that the size is exact. The caller unlinks the file.
std::string writeFile(const std::string& content) {
  char path[] = "/tmp/quorvane-text-XXXXXX";
  const int fd = ::mkstemp(path);
  ::close(fd);
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

TEST(QuorvaneCommand, LargeTextsCrossIntactUpToTheLimit) {
  const std::string name = uniqueName("Big");
  auto listener = listen(name, {"--count", "3"});
  // One byte too many is refused, with the peer there to take it.
  const std::string tooLong = writeFile(std::string((std::size_t{16} << 20) + 1, 'y'));
  const Result refused = quorvane({"send", "--to", name, "--file", tooLong});
  ::unlink(tooLong.c_str());
  EXPECT_EQ(refused.status, 5);
  EXPECT_THAT(refused.errors, ::testing::ElementsAre("quorvane: not sent: the text is longer "
                                                     "than 16777216 bytes"));
  // The sizes are 1, 65536 and 16777216 bytes. The last is the limit itself and must still pass.
  for (std::size_t size : {std::size_t{1}, std::size_t{64} << 10, std::size_t{16} << 20}) {
    std::string text(size, 'x');
    // Every 4093rd byte becomes a letter that depends on its position: 'a' at 0, 'l' at 4093 (4093
    // % 26 is 11), 'w' at 8186. A block that is lost, repeated or swapped on the way then shows up
    // in the comparison, which a text of nothing but x would hide.
    for (std::size_t i = 0; i < size; i += 4093)
      text[i] = static_cast<char>('a' + i % 26);
    const std::string path = writeFile(text);
    // The listener prints the text before it answers, so its output is read meanwhile: a
    // full pipe would hold its answer past the sender's bound.
    CliProcess sender({"send", "--to", name, "--file", path});
    EXPECT_EQ(listener->readLine(60s), "MessageReceived: " + text) << size;
    EXPECT_EQ(sender.wait(60s), 0) << size;
    ::unlink(path.c_str());
  }
  EXPECT_EQ(listener->wait(), 0);  // it saw exactly the three texts that fit
}

TEST(QuorvaneCommand, AStoppedPeerTimesOutAndItsTextIsNotDeliveredLate) {
  const std::string name = uniqueName("Sleeper");
  auto listener = listen(name, {"--count", "1"});
  // A stopped process keeps its window, so the name is still found, but it cannot answer. The send
  // has to give up with status 4 instead of 3.
  listener->signal(SIGSTOP);
  EXPECT_EQ(quorvane({"send", "--to", name, "late"}).status, 4);
  listener->signal(SIGCONT);
  // The withdrawn text is gone: the peer's one and only text is the next one.
  EXPECT_EQ(quorvane({"send", "--to", name, "after"}).status, 0);
  // Had "late" stayed in the queue, the woken listener would print it here and use up its count of
  // 1 on it.
  EXPECT_EQ(listener->readLine(), "MessageReceived: after");
  EXPECT_EQ(listener->wait(), 0);
}

TEST(QuorvaneCommand, FiftySendersAtOnceLoseNothingAndKeepTheirOrder) {
  constexpr int kSenders = 50;
  constexpr int kMessages = 50;
  const std::string name = uniqueName("Sink");
  // The count is 50 * 50 = 2500, so the listener exits with 0 at the end only if it has counted
  // that many messages.
  auto listener = listen(name, {"--count", std::to_string(kSenders * kMessages)});
  std::vector<std::unique_ptr<ChildProcess>> senders;
  for (int s = 0; s < kSenders; ++s) {
    // The senders are started without waiting for any of them, so that they compete for the one
    // listener.
    senders.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{
        BURST_SENDER_PATH, std::to_string(s), name, std::to_string(kMessages)}));
  }
  std::vector<std::vector<int>> received(kSenders);
  for (int i = 0; i < kSenders * kMessages; ++i) {
    const auto line = listener->readLine(60s);
    ASSERT_TRUE(line) << "after " << i << " messages";
    // What is left after the prefix is "sender:number". From "7:12" the 12 is appended to
    // received[7], so each sender's messages are kept in the order they arrived.
    const std::string text = line->substr(std::string("MessageReceived: ").size());
    const auto colon = text.find(':');
    received[std::stoul(text.substr(0, colon))].push_back(std::stoi(text.substr(colon + 1)));
  }
  // The senders are waited for after the output has been read. The other way round, the listener
  // could fill its pipe and leave them without an answer.
  for (auto& sender : senders) {
    EXPECT_EQ(sender->wait(60s), 0);
  }
  // Each sender's list must be exactly 0 to 49. One comparison thus catches a lost, a doubled and
  // a misplaced message, while different senders may mix freely.
  std::vector<int> expected(kMessages);
  for (int m = 0; m < kMessages; ++m)
    expected[m] = m;
  for (int s = 0; s < kSenders; ++s) {
    EXPECT_EQ(received[s], expected) << "sender " << s;
  }
  EXPECT_EQ(listener->wait(), 0);
}

// The word -, or no word with a pipe for stdin, sends what the pipe holds, exactly: its last
// newline too.
TEST(QuorvaneCommand, SendsWhatStandardInputHolds) {
  const std::string name = uniqueName("Piped");
  auto listener = listen(name, {"--count", "3"});
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"send", "--to", name, "-"}, {"send", "-t", name}}) {
    CliProcess sender(args);
    sender.writeLine("from a pipe\tand a tab");
    sender.closeInput();
    EXPECT_EQ(sender.wait(), 0) << ::testing::PrintToString(args);
    EXPECT_EQ(listener->readLine(), "MessageReceived: from a pipe\\tand a tab\\n");
  }
  // Too long for a message of its own: it crosses as a property.
  std::string text(std::size_t{3} << 20, 'p');
  for (std::size_t i = 0; i < text.size(); i += 4093)
    text[i] = static_cast<char>('a' + i % 26);
  CliProcess sender({"send", "--to", name, "-"});
  sender.writeLine(text);
  sender.closeInput();
  // Read while the sender waits, as the listener prints the text before it answers.
  EXPECT_EQ(listener->readLine(60s), "MessageReceived: " + text + "\\n");
  EXPECT_EQ(sender.wait(60s), 0);
  EXPECT_EQ(listener->wait(), 0);
}

// One object a line, each written as its event happens, for a reader that parses as it goes.
TEST(QuorvaneCommand, ListenWritesOneJsonObjectPerEvent) {
  const std::string name = uniqueName("JsonListener");
  auto listener = listen(name, {"--json", "--count", "3"});
  EXPECT_EQ(quorvane({"send", "--to", name, "plain"}).status, 0);
  EXPECT_EQ(listener->readLine(), R"({"event": "MessageReceived", "text": "plain"})");
  EXPECT_EQ(quorvane({"send", "--to", name, "two\nlines \"quoted\" \\ \x1b[1m \xc3\xa9"}).status,
            0);
  EXPECT_EQ(listener->readLine(),
            R"({"event": "MessageReceived", "text": "two\u000alines \"quoted\" \\ \u001b[1m )"
            "\xc3\xa9\"}");
  EXPECT_EQ(quorvane({"ack", "--to", name, "--as", "Asker"}).status, 0);
  EXPECT_THAT(
      listener->readLine().value_or(""),
      ::testing::MatchesRegex(R"(\{"event": "ACKRequested", "requester": "Asker:[0-9A-F]{8}"\})"));
  EXPECT_EQ(listener->wait(), 0);
}

// A peer that is inside a send of its own when a text comes holds the text, and handles it
// only once that send is over: the sender is released, told on stderr that it is not done.
TEST(QuorvaneCommand, AnAcceptedTextIsSaidToBeHeldNotHandled) {
  const std::string stopped = uniqueName("Stopped");
  auto sleeper = listen(stopped);
  sleeper->signal(SIGSTOP);
  const std::string name = uniqueName("Relay");
  ChildProcess relay({MESSENGER_PEER_PATH, toHex(name), "--echo-to", stopped});
  ASSERT_EQ(relay.readLine(), "ready");
  const Result sent = quorvane({"send", "--to", name, "first"});
  EXPECT_EQ(sent.status, 0);
  EXPECT_THAT(sent.errors, ::testing::ElementsAre("quorvane: " + name +
                                                  " holds the text but has not handled it yet"));
  EXPECT_EQ(relay.readLine(), "message " + toHex("first"));
  sleeper->signal(SIGCONT);
}

}  // namespace
}  // namespace qv::test
