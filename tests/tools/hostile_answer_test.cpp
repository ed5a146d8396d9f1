// What another client on the display can make of a send it watches: answers forged in the
// receiver's place are not believed, and a request sent again with its carrier written anew is
// not taken again. Both hostile clients are real processes that watch the senders' windows.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/tools/cli_process.h"

namespace qv::test {
namespace {

using namespace std::chrono_literals;

// The sender's bound and what a busy machine may add to it.
constexpr auto kWithinTheBound = 5s + 1500ms;

struct TextFile {
  explicit TextFile(const std::string& content) {
    char name[] = "/tmp/quorvane-hostile-XXXXXX";
    ::close(::mkstemp(name));
    path = name;
    std::ofstream(path, std::ios::binary) << content;
  }
  ~TextFile() { ::unlink(path.c_str()); }
  std::string path;
};

// A text too long to travel inside the request: it waits in a carrier on the sender's window.
std::string longText(const std::string& tag) {
  std::string text = tag + " ";
  text.resize(300, '.');
  return text;
}

// The text box of the control `name`, as `quorvane list` gives it.
std::string boxOf(const std::string& name) {
  for (const std::string& line : quorvane({"list"}).lines) {
    if (line.starts_with(name + "\thwnd:")) {
      const std::size_t from = name.size() + 6;
      return line.substr(from, line.find('\t', from) - from);
    }
  }
  ADD_FAILURE() << "no control named " << name;
  return "0";
}

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Sends `marker` to the listener named `name`; answers how many of its lines up to the
// marker's are `text`'s.
int receivedBefore(CliProcess& listener, const std::string& name, const std::string& text,
                   const std::string& marker) {
  EXPECT_EQ(quorvane({"send", "--to", name, marker}).status, 0);
  int count = 0;
  while (std::optional<std::string> line = listener.readLine(20s)) {
    if (*line == "MessageReceived: " + marker) {
      return count;
    }
    count += *line == "MessageReceived: " + text ? 1 : 0;
  }
  ADD_FAILURE() << "the listener never got " << marker;
  return -1;
}

// A client answers processed and accepted in a stopped receiver's place, for the serials a
// counting sender would use, random ones, and the serial stamped on the carrier it reads. The
// property text and the inline one both time out, and neither reaches the receiver later.
TEST(HostileAnswers, ForgedOnesCannotMakeASendToAStoppedPeerSucceed) {
  const std::string name = uniqueName("Stopped");
  auto listener = listen(name);
  ChildProcess forger({HOSTILE_CLIENT_PATH, "forge", boxOf(name)});
  ASSERT_EQ(forger.readLine(), "READY");
  listener->signal(SIGSTOP);
  ASSERT_TRUE(awaitStopped(listener->pid()));

  const std::string text = longText(uniqueName("long"));
  const TextFile file(text);
  const std::string shortText = uniqueName("short");
  const auto started = std::chrono::steady_clock::now();
  CliProcess fromFile({"send", "--to", name, "--file", file.path});
  CliProcess inlined({"send", "--to", name, shortText});
  EXPECT_EQ(fromFile.wait(20s), 4) << "a property text";
  EXPECT_EQ(inlined.wait(20s), 4) << "an inline text";
  EXPECT_LT(std::chrono::steady_clock::now() - started, kWithinTheBound);
  const std::optional<std::string> forged = forger.readLine(5s);
  EXPECT_TRUE(forged && forged->starts_with("FORGED ")) << "it answered the carrier's serial";

  listener->signal(SIGCONT);
  EXPECT_EQ(receivedBefore(*listener, name, text, "after the long one"), 0);
  EXPECT_EQ(receivedBefore(*listener, name, shortText, "after the short one"), 0);
}

// A client writes each carrier back once the receiver has taken it and sends its request to
// the receiver again, three times, while the sender lives on: the receiver takes the text once,
// and its sender is told it was delivered.
TEST(HostileReplays, ARequestSentAgainIsTakenOnce) {
  const std::string name = uniqueName("Replayed");
  auto listener = listen(name);
  ChildProcess replayer({HOSTILE_CLIENT_PATH, "replay", boxOf(name)});
  ASSERT_EQ(replayer.readLine(), "READY");

  // Held up until the replayer has read the carrier, which the receiver takes at once.
  listener->signal(SIGSTOP);
  ASSERT_TRUE(awaitStopped(listener->pid()));
  // A sender that stays, and its reply window with it, as a program's does.
  ChildProcess sender({MESSENGER_PEER_PATH, hex(uniqueName("Sender"))});
  ASSERT_EQ(sender.readLine(), "ready");
  const std::string text = longText(uniqueName("once"));
  sender.writeLine("send " + hex(name) + " " + hex(text));
  const std::optional<std::string> seen = replayer.readLine(10s);
  ASSERT_TRUE(seen && seen->starts_with("SEEN ")) << seen.value_or("(nothing)");
  listener->signal(SIGCONT);
  EXPECT_EQ(sender.readLine(), "status Delivered");
  const std::optional<std::string> replayed = replayer.readLine(10s);
  ASSERT_TRUE(replayed && replayed->starts_with("REPLAYED ")) << replayed.value_or("(nothing)");
  EXPECT_EQ(receivedBefore(*listener, name, text, "after the replays"), 1);
}

}  // namespace
}  // namespace qv::test
