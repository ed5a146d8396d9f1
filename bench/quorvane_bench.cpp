// Measures the control's cross-process send and its walks on the X display of $DISPLAY, each
// next to a baseline taken in the same run: an empty round trip, a bare ClientMessage
// ping-pong between two processes, and the find walk with every query waiting for its reply.
// Prints one "name: value" line per figure, medians in microseconds.
//
// The same program is also the peer that it starts, which hosts the receiving control and
// is the ping-pong partner too:
//   quorvane-bench [--quick]
//   quorvane-bench peer NAME   hosts a control named NAME and a ping mailbox, prints the
//                              text box and the mailbox, answers both until SIGTERM
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/raw_x11.h"
#include "control/mod_quorvane.h"
#include "control/quorvane.h"
#include "platform/base/utf.h"
#include "platform/host/form.h"
#include "platform/winsys/window_system.h"

namespace {

using qv::base::fromUtf8;
using qv::bench::NaiveFind;
using qv::bench::RawDisplay;
using qv::control::Quorvane;
using Clock = std::chrono::steady_clock;

volatile std::sig_atomic_t gStop = 0;

// Every send carries this text, short as most commands are.
constexpr std::string_view kMessage = "quorvane-bench message";

void onStopSignal(int) {
  gStop = 1;
}

// A child of ours must not outlive the run, even when the run dies without cleaning up.
void dieWithParent() {
  prctl(PR_SET_PDEATHSIG, SIGTERM);
}

// For a child whose loop can look at a flag: SA_RESTART stays off so the signal also ends a
// wait for work at once.
void stopOnSignal() {
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
}

void printLine(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// The peer is also the ping-pong partner, on a connection of its own but in the same thread:
// the baseline and the control's sends then reach a receiver that the scheduler placed alike,
// which two separate partner processes would not share from run to run.
int runPeer(const std::string& name) {
  dieWithParent();
  stopOnSignal();
  qv::host::Form form(u"quorvane-bench peer");
  Quorvane& control = form.add<Quorvane>(fromUtf8(name));
  control.LocalWindowName(fromUtf8(name));
  auto pong = RawDisplay::open();
  const uint32_t mailbox = pong->createMailbox();
  printLine(std::to_string(control.boxHwnd()) + " " + std::to_string(mailbox));
  auto& desktop = qv::winsys::activeWindowSystem();
  std::array<pollfd, 2> ready{pollfd{desktop.workDescriptor(), POLLIN, 0},
                              pollfd{pong->descriptor(), POLLIN, 0}};
  while (!gStop) {
    // The control's connection is pumped even when poll said nothing: its events may already
    // sit read in the queue.
    desktop.pump();
    for (bool mayRead = (ready[1].revents & POLLIN) != 0;
         std::optional<RawDisplay::Ping> ping = pong->nextPing(mayRead); mayRead = false) {
      if (ping->property != 0) {
        pong->takeText(*ping);
      }
      pong->sendPing(ping->from, mailbox);
    }
    for (pollfd& entry : ready) {
      entry.revents = 0;
    }
    poll(ready.data(), ready.size(), 200);
  }
  return 0;
}

// A copy of this program in another role, with its first line of output read back.
class Child {
 public:
  explicit Child(const std::vector<std::string>& args) {
    int out[2];
    if (pipe(out) != 0) {
      throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    std::vector<std::string> words{"/proc/self/exe"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) {
      argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    output_ = out[0];
    if (pid_ < 0) {
      close(output_);
      throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    }
  }
  // Asks the child to stop, and makes it stop when it does not within a while.
  ~Child() {
    close(output_);
    kill(pid_, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (waitpid(pid_, nullptr, WNOHANG) == 0) {
      if (Clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        return;
      }
      usleep(10000);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The positive numbers on the first line the child prints once it is ready; throws when it
  // does not print `count` of them within a while.
  std::vector<long> readNumbers(const std::string& role, std::size_t count) {
    std::string line;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (line.find('\n') == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd readable{output_, POLLIN, 0};
      char buffer[64];
      ssize_t got = 0;
      if (left <= 0 || poll(&readable, 1, static_cast<int>(left)) <= 0 ||
          (got = read(output_, buffer, sizeof buffer)) <= 0) {
        throw std::runtime_error("the " + role + " did not start");
      }
      line.append(buffer, static_cast<std::size_t>(got));
    }
    std::vector<long> numbers;
    const char* at = line.c_str();
    for (char* end = nullptr; numbers.size() < count; at = end) {
      const long value = std::strtol(at, &end, 10);
      if (end == at || value <= 0) {
        break;
      }
      numbers.push_back(value);
    }
    if (numbers.size() < count) {
      throw std::runtime_error("the " + role + " answered \"" + line + "\"");
    }
    return numbers;
  }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
};

double median(std::vector<double> samples) {
  const auto middle = samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2);
  std::nth_element(samples.begin(), middle, samples.end());
  return *middle;
}

// One figure of an interleaved measurement: `perRound` timed runs in every round.
struct Task {
  std::function<void()> once;
  int perRound = 1;
};

// Medians in microseconds of tasks timed in turns, round after round, so a machine that gets
// busier halfway through slows a figure and its baseline alike. The first round is untimed:
// it warms caches, the server's included.
std::vector<double> measure(int rounds, const std::vector<Task>& tasks) {
  std::vector<std::vector<double>> times(tasks.size());
  for (int round = 0; round <= rounds; ++round) {
    for (std::size_t t = 0; t < tasks.size(); ++t) {
      const Task& task = tasks[t];
      for (int i = 0; i < task.perRound; ++i) {
        const auto start = Clock::now();
        task.once();
        const auto took = std::chrono::duration<double, std::micro>(Clock::now() - start);
        if (round > 0) {
          times[t].push_back(took.count());
        }
      }
    }
  }
  std::vector<double> medians;
  medians.reserve(times.size());
  for (std::vector<double>& taken : times) {
    medians.push_back(median(std::move(taken)));
  }
  return medians;
}

std::string figure(double value) {
  char text[32];
  std::snprintf(text, sizeof text, value >= 100 ? "%.0f" : "%.1f", value);
  return text;
}

void report(const std::string& name, double value) {
  printLine(name + ": " + figure(value));
}

struct Plan {
  int sendRounds = 1000;
  std::vector<int> fillerCounts{10, 100, 1000};
  int walksPerNaive = 3;
  // Fewer rounds for bigger desktops, so the run stays short.
  int walkRounds(int fillers) const { return fillers >= 1000 ? 9 : fillers >= 100 ? 25 : 100; }
};

void require(bool holds, const std::string& what) {
  if (!holds) {
    throw std::runtime_error(what);
  }
}

int runAll(const Plan& plan) {
  // The peer comes before the filler windows, so every one of them lies above it and a find
  // walk has to visit them all before it reaches the peer.
  const std::string peerName = "bench-peer-" + std::to_string(getpid());
  const std::u16string peerName16 = fromUtf8(peerName);
  Child peer({"peer", peerName});
  const std::vector<long> peerWindows = peer.readNumbers("peer", 2);
  const auto box = static_cast<int32_t>(peerWindows[0]);
  const auto partner = static_cast<uint32_t>(peerWindows[1]);

  auto baseline = RawDisplay::open();
  const uint32_t mailbox = baseline->createMailbox();
  const auto exchange = [&](std::string_view text) {
    baseline->sendPing(partner, mailbox, text);
    require(baseline->awaitPing().from == partner, "the ping-pong partner went away");
  };

  qv::host::Form form(u"quorvane-bench");
  Quorvane& sender = form.add<Quorvane>(fromUtf8("bench-sender-" + std::to_string(getpid())));
  sender.TargetWindowName(peerName16);
  require(qv::winsys::activeWindowSystem().sendSetText(box, "probe") ==
              qv::winsys::SetTextStatus::Processed,
          "the peer control does not answer a set-text");
  auto direct = std::make_shared<qv::control::clsWindowID>();
  qv::control::SetHwnd(*direct, box);
  const std::u16string text = fromUtf8(kMessage);

  const std::vector<double> hops = measure(
      plan.sendRounds,
      {{[&] { baseline->roundTrip(); }},
       {[&] { exchange({}); }},
       // The set-text's own message flow with nothing of ours on either side: what the
       // protocol costs before any implementation adds to it.
       {[&] { exchange(kMessage); }},
       {[&] { require(sender.SendCmdString(text, direct), "a direct send was refused"); }}});
  report("roundtrip_us", hops[0]);
  report("pingpong_us", hops[1]);
  report("raw_settext_us", hops[2]);
  report("direct_send_us", hops[3]);

  auto filler = RawDisplay::open();
  int fillers = 0;
  std::vector<double> largest;
  for (int wanted : plan.fillerCounts) {
    filler->addFillers(wanted - fillers);
    fillers = wanted;
    const std::string at = std::string("@").append(std::to_string(fillers));

    const NaiveFind naive = baseline->naiveFind(peerName16);
    require(naive.box == box, "the naive walk did not find the peer");
    const uint64_t beforeFind = qv::bench::requestsSent();
    require(qv::control::modQuorvane::FindTargetBox(peerName16, sender.exclusionList()) == box,
            "the control's walk did not find the peer");
    const auto findRequests = static_cast<double>(qv::bench::requestsSent() - beforeFind);
    require(sender.QVControls()->count() >= 1, "the control's walk listed no peer");

    // The naive walk is the slow one: a few of ours to each of it.
    const int ours = plan.walksPerNaive;
    largest = measure(
        plan.walkRounds(fillers),
        {{[&] { require(sender.SendCmdString(text), "a send by name found no target"); }, ours},
         {[&] { sender.QVControls(); }, ours},
         {[&] { baseline->naiveFind(peerName16); }}});
    report("send_by_name_us" + at, largest[0]);
    report("qvcontrols_us" + at, largest[1]);
    report("naive_walk_us" + at, largest[2]);

    const auto visited = static_cast<double>(naive.visited);
    printLine("walk_windows" + at + ": " + std::to_string(naive.visited));
    report("walk_requests_per_window" + at, findRequests / visited);
    report("naive_walk_requests_per_window" + at, static_cast<double>(naive.requests) / visited);
  }

  char ratios[128];
  std::snprintf(ratios, sizeof ratios, "direct_send/pingpong: %.2f", hops[3] / hops[1]);
  printLine(ratios);
  std::snprintf(ratios, sizeof ratios, "naive_walk/send_by_name@%d: %.2f", fillers,
                largest[2] / largest[0]);
  printLine(ratios);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "peer") {
      return runPeer(args[1]);
    }
    Plan plan;
    if (args.size() == 1 && args[0] == "--quick") {
      plan.sendRounds = 100;
      plan.fillerCounts = {10, 100};
    } else if (!args.empty()) {
      std::fprintf(stderr, "usage: quorvane-bench [--quick]\n");
      return 2;
    }
    return runAll(plan);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "quorvane-bench: %s\n", error.what());
    return 1;
  }
}
