// Programs that wait for texts and get none sleep: an idle `quorvane listen`, a Messenger served
// from a poll loop of its own as docs/using.md shows it, and a Qt SingleInstance primary make
// no system call at all for two seconds, traced by strace, and still take the next text.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <quorvane/messenger.h>
#include <quorvane/single_instance.h>

#include "tests/api/api_test_support.h"
#include "tests/support/child_process.h"

namespace qv::test {
namespace {

using quorvane::Messenger;
using quorvane::SendStatus;
using quorvane::SingleInstance;
using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

struct Idler {
  const char* name;
  // The program's command line, given the name (or id) it goes by.
  std::vector<std::string> (*command)(const std::string& name);
  // The name a sender reaches it by.
  std::string (*mailbox)(const std::string& name);
  // The line it prints once a text has reached it.
  std::string (*tookLine)(const std::string& text);
  // Whether it reads "quit" to end; the others end with the text, or with their input.
  bool readsQuit;
};

void PrintTo(const Idler& idler, std::ostream* out) {
  *out << idler.name;
}

std::string same(const std::string& name) {
  return name;
}

const Idler kIdlers[] = {
    {"listen",
     [](const std::string& name) {
       return std::vector<std::string>{QUORVANE_PATH, "listen", "--as", name, "--count", "1"};
     },
     same, [](const std::string& text) { return "MessageReceived: " + text; }, false},
    {"messenger_loop",
     [](const std::string& name) {
       return std::vector<std::string>{MESSENGER_PEER_PATH, toHex(name)};
     },
     same, [](const std::string& text) { return "message " + toHex(text); }, false},
    {"qt_single_instance_primary",
     [](const std::string& id) {
       return std::vector<std::string>{QT_PEER_PATH, "core", "single", id};
     },
     [](const std::string& id) { return SingleInstance::primaryName(id); },
     [](const std::string& text) { return "message " + toHex(text); }, true},
};

off_t sizeOf(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_size : -1;
}

class IdleProgram : public ::testing::TestWithParam<Idler> {};

TEST_P(IdleProgram, MakesNoSystemCallWhileNothingComes) {
  const Idler& idler = GetParam();
  const std::string name = "idle-" + std::string(idler.name) + "-" + std::to_string(getpid());
  const std::string trace = ::testing::TempDir() + "idle-" + idler.name + ".trace";
  // The leak checker of a sanitized build cannot run under a tracer; the program's leaks are
  // other tests' business.
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  const std::string options =
      "ASAN_OPTIONS=" + std::string(sanitizer != nullptr ? sanitizer : "") + ":detect_leaks=0";
  std::vector<std::string> command{"/usr/bin/strace", "-f",   "-qq", "-o", trace,
                                   "/usr/bin/env",    options};
  for (const std::string& word : idler.command(name)) {
    command.push_back(word);
  }
  ChildProcess traced(command);

  // Once it has started up, a program that never wakes on its own leaves the trace as it is:
  // two seconds without a line is what is asked; a loaded machine may take a while to get there
  // (starting up), a program that wakes every few hundred milliseconds never does.
  constexpr milliseconds kQuiet = seconds(2);
  const auto giveUp = steady_clock::now() + seconds(60);
  off_t size = sizeOf(trace);
  auto since = steady_clock::now();
  bool quiet = false;
  while (!quiet && steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(milliseconds(100));
    const off_t now = sizeOf(trace);
    if (now != size || now <= 0) {
      size = now;
      since = steady_clock::now();
    } else {
      quiet = steady_clock::now() - since >= kQuiet;
    }
  }
  std::string tail;
  if (!quiet) {
    std::ifstream file(trace);
    std::ostringstream all;
    all << file.rdbuf();
    const std::string text = all.str();
    tail = text.substr(text.size() > 2000 ? text.size() - 2000 : 0);
  }
  EXPECT_TRUE(quiet) << idler.name << " kept making system calls; the trace ends:\n" << tail;

  // It slept, and is still there for the next text.
  Messenger sender("idle-sender-" + std::to_string(getpid()));
  ASSERT_TRUE(sender.ok()) << sender.error();
  const std::string text = "wake up";
  EXPECT_EQ(sender.send(idler.mailbox(name), text), SendStatus::Delivered);
  std::optional<std::string> line;
  const std::string wanted = idler.tookLine(text);
  while ((line = traced.readLine(seconds(20))) && *line != wanted) {
  }
  EXPECT_EQ(line, wanted);
  if (idler.readsQuit) {
    traced.writeLine("quit");
  }
  traced.closeInput();
  EXPECT_EQ(traced.wait(seconds(20)), 0);
  ::unlink(trace.c_str());
}

INSTANTIATE_TEST_SUITE_P(Idlers, IdleProgram, ::testing::ValuesIn(kIdlers),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv::test
