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

#include "tests/support/child_process.h"
#include "tests/support/xvfb.h"

namespace qv::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// A fresh name per test, so runs never meet each other's controls.
std::string uniqueName(const std::string& stem) {
  static std::mt19937 random{std::random_device{}()};
  return stem + "-" + std::to_string(random() % 1000000);
}

struct Result {
  int status;
  std::vector<std::string> lines;
};

// Runs quorvane to the end and collects its output.
Result quorvane(std::vector<std::string> args) {
  args.insert(args.begin(), QUORVANE_PATH);
  ChildProcess child(args);
  child.closeInput();
  Result result;
  while (auto line = child.readLine(30s)) {
    result.lines.push_back(*line);
  }
  result.status = child.wait(30s);
  return result;
}

// A listener that is up once `quorvane list` shows it.
std::unique_ptr<ChildProcess> listen(const std::string& name, std::vector<std::string> extra = {}) {
  std::vector<std::string> args{QUORVANE_PATH, "listen", "--as", name};
  args.insert(args.end(), extra.begin(), extra.end());
  auto child = std::make_unique<ChildProcess>(args);
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    for (const std::string& line : quorvane({"list"}).lines) {
      if (line.starts_with(name + "\t")) {
        return child;
      }
    }
    std::this_thread::sleep_for(20ms);
  }
  ADD_FAILURE() << "listener " << name << " never showed up";
  return child;
}

TEST(QuorvaneCommand, SendsByNameAndEscapesWhatItPrints) {
  const std::string name = uniqueName("Listener");
  auto listener = listen(name, {"--count", "3"});
  EXPECT_EQ(quorvane({"send", "--to", name, "hello"}).status, 0);
  EXPECT_EQ(quorvane({"send", "--to", name, "two\nlines \\ here"}).status, 0);
  EXPECT_EQ(quorvane({"send", "--to", name,
                      "Gr\xC3\xBC\xC3\x9F"
                      "e \xE2\x82\xAC \xF0\x9F\x98\x80"})
                .status,
            0);
  EXPECT_EQ(listener->readLine(), "MessageReceived: hello");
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
  for (const std::string& line : quorvane({"list"}).lines) {
    rows[line.substr(0, line.find('\t'))] = line;
  }
  ASSERT_TRUE(rows.count(a) && rows.count(b));
  EXPECT_THAT(rows[a], ::testing::MatchesRegex(a + "\thwnd:[0-9]+\tprogram:quorvane\tpid:" +
                                               std::to_string(first->pid())));
  EXPECT_THAT(rows[b], HasSubstr("pid:" + std::to_string(second->pid())));

  // A direct address from the list reaches that control alone.
  const std::string hwnd = rows[b].substr(rows[b].find("hwnd:") + 5);
  EXPECT_EQ(quorvane({"send", "--hwnd", hwnd.substr(0, hwnd.find('\t')), "direct"}).status, 0);
  EXPECT_EQ(second->readLine(), "MessageReceived: direct");
  first->signal(SIGTERM);
  second->signal(SIGTERM);
  EXPECT_EQ(first->wait(), 0);
  EXPECT_EQ(second->wait(), 0);
}

TEST(QuorvaneCommand, SaysWhyNothingWasSent) {
  const Result missing = quorvane({"send", "--to", uniqueName("Nobody"), "hi"});
  EXPECT_EQ(missing.status, 1);
  const Result empty = quorvane({"send", "--to", "x", ""});
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(quorvane({"ack", "--to", uniqueName("Nobody")}).status, 1);
  EXPECT_EQ(quorvane({"send"}).status, 2);
  EXPECT_EQ(quorvane({"send", "--to", "a", "--hwnd", "5", "x"}).status, 2);
  EXPECT_EQ(quorvane({"send", "--hwnd", "0", "x"}).status, 2);
  EXPECT_EQ(quorvane({"listen"}).status, 2);
  EXPECT_EQ(quorvane({"frobnicate"}).status, 2);
  EXPECT_EQ(quorvane({"send", "--help"}).status, 0);
}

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
  for (std::size_t size : {std::size_t{1}, std::size_t{64} << 10, std::size_t{16} << 20}) {
    std::string text(size, 'x');
    for (std::size_t i = 0; i < size; i += 4093)
      text[i] = static_cast<char>('a' + i % 26);
    const std::string path = writeFile(text);
    EXPECT_EQ(quorvane({"send", "--to", name, "--file", path}).status, 0) << size;
    EXPECT_EQ(listener->readLine(60s), "MessageReceived: " + text) << size;
    ::unlink(path.c_str());
  }
  const std::string path = writeFile(std::string((std::size_t{16} << 20) + 1, 'y'));
  const Result refused = quorvane({"send", "--to", name, "--file", path});
  ::unlink(path.c_str());
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(listener->wait(), 0);  // it saw exactly the three texts that fit
}

TEST(QuorvaneCommand, AStoppedPeerDoesNotHoldTheSenderForever) {
  const std::string name = uniqueName("Sleeper");
  auto listener = listen(name, {"--count", "1"});
  listener->signal(SIGSTOP);
  EXPECT_EQ(quorvane({"send", "--to", name, "late"}).status, 0);  // returned: target was found
  listener->signal(SIGCONT);
  // The late text still arrives once the peer runs again, or it was dropped; either way the
  // peer must still be alive and answering.
  listener->signal(SIGTERM);
  EXPECT_EQ(listener->wait(), 0);
}

TEST(QuorvaneCommand, FiftySendersAtOnceLoseNothingAndKeepTheirOrder) {
  constexpr int kSenders = 50;
  constexpr int kMessages = 50;
  const std::string name = uniqueName("Sink");
  auto listener = listen(name, {"--count", std::to_string(kSenders * kMessages)});
  std::vector<std::unique_ptr<ChildProcess>> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{
        BURST_SENDER_PATH, std::to_string(s), name, std::to_string(kMessages)}));
  }
  std::vector<std::vector<int>> received(kSenders);
  for (int i = 0; i < kSenders * kMessages; ++i) {
    const auto line = listener->readLine(60s);
    ASSERT_TRUE(line) << "after " << i << " messages";
    const std::string text = line->substr(std::string("MessageReceived: ").size());
    const auto colon = text.find(':');
    received[std::stoul(text.substr(0, colon))].push_back(std::stoi(text.substr(colon + 1)));
  }
  for (auto& sender : senders) {
    EXPECT_EQ(sender->wait(60s), 0);
  }
  std::vector<int> expected(kMessages);
  for (int m = 0; m < kMessages; ++m)
    expected[m] = m;
  for (int s = 0; s < kSenders; ++s) {
    EXPECT_EQ(received[s], expected) << "sender " << s;
  }
  EXPECT_EQ(listener->wait(), 0);
}

}  // namespace
}  // namespace qv::test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new qv::test::XvfbEnvironment);
  return RUN_ALL_TESTS();
}
