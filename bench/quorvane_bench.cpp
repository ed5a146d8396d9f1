// Measures the control's cross-process send, its walks and the command line's one-shot paths on
// the X display of $DISPLAY, each next to a baseline taken in the same run: an empty round trip,
// a bare ClientMessage ping-pong between two processes, the find walk read with raw xcb both
// pipelined (the floor) and with every query waiting for its reply, and a one-shot sender written
// in C. Prints one "name: value" line per figure, times as medians in microseconds.
//
// The same program is also the peer that it starts, which hosts the receiving control and
// is the ping-pong partner too:
//   quorvane-bench [--quick] [--crowd DISPLAY] [--walks N]
//                              --crowd also counts the listeners that DISPLAY, a server of
//                              their own, holds at once; --walks measures only the walks over
//                              N filler top-levels, --plain-walks over N plain top-levels,
//                              --texts only the texts against the property transfer,
//                              --peers only the listing of 100 controls against its floor
//   quorvane-bench peer NAME   hosts a control named NAME and a ping mailbox, prints the
//                              text box and the mailbox, answers both until SIGTERM
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <quorvane/messenger.h>

#include "bench/counters.h"
#include "bench/crowd.h"
#include "bench/measure.h"
#include "bench/one_shot.h"
#include "bench/process.h"
#include "bench/raw_x11.h"
#include "control/mod_quorvane.h"
#include "control/quorvane.h"
#include "platform/base/utf.h"
#include "platform/host/form.h"
#include "platform/winsys/window_system.h"
#include "tests/support/look_alike_trees.h"

namespace {

using namespace qv::bench;
using qv::base::fromUtf8;
using qv::control::Quorvane;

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

// The peer is also the ping-pong partner, on a connection of its own but in the same thread:
// the baseline and the control's sends then reach a receiver that the scheduler placed alike,
// which two separate partner processes would not share from run to run.
int runPeer(const std::string& name) {
  dieWithParent();
  stopOnSignal();
  // The receiving end of the long texts keeps the memory they took once freed, as a program
  // with a heap of its own does. A process this small otherwise hands the megabytes of each
  // text back to the kernel and takes them again page by page for the next one: a cost of its
  // allocator that falls on whichever transfer comes next, the raw one's or the control's.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  qv::host::Form form(u"quorvane-bench peer");
  Quorvane& control = form.add<Quorvane>(fromUtf8(name));
  control.LocalWindowName(fromUtf8(name));
  // The receiving end of the texts' figures: a Messenger whose callback takes each text.
  quorvane::Messenger inbox(name + "-inbox");
  std::size_t received = 0;
  inbox.onMessage([&](const std::string& text) { received += text.size(); });
  auto pong = RawDisplay::open();
  const uint32_t mailbox = pong->createMailbox();
  printLine(std::to_string(control.boxHwnd()) + " " + std::to_string(mailbox));
  auto& desktop = qv::winsys::activeWindowSystem();
  std::array<pollfd, 2> ready{pollfd{desktop.workHandle(), POLLIN, 0},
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

struct Plan {
  bool quick = false;
  int sendRounds = 1000;
  int oneShotRounds = 200;
  std::vector<int> fillerCounts{10, 100, 1000};
  std::string crowdDisplay;
  bool walksOnly = false;
  bool textsOnly = false;
  bool peersOnly = false;
  bool secondCopiesOnly = false;
  int lookAlikes = 0;
  // The desktop of plain top-levels, measured after the others on its own.
  int plainFillers = 20000;
  // Fewer rounds for bigger desktops, so the run stays short.
  int walkRounds(int fillers) const {
    return fillers >= 10000 ? 9 : fillers >= 1000 ? 15 : fillers >= 100 ? 30 : 100;
  }
  int naiveRounds(int fillers) const {
    return fillers >= 10000 ? 1 : fillers >= 1000 ? 3 : fillers >= 100 ? 9 : 30;
  }
};

// A second copy of a single-instance program that hands its message to the first and exits,
// start to exit: ours, against the same program made with a QLocalServer.
void measureSecondCopies(const Plan& plan, const std::string& at) {
  const std::string program = ownFolder() + "/quorvane-bench-single";
  const std::string id = "bench-single-" + std::to_string(getpid()) + at;
  const Command ours{program, {"quorvane", id, "hello"}, {}};
  const Command local{program, {"local", id, "hello"}, {}};
  // Each first copy says when it has won; a later copy started before would race it.
  const auto first = [&](const Command& command, const std::string& log) {
    auto running = std::make_unique<Running>(command, log);
    for (int tries = 0; tries < 400; ++tries) {
      std::ifstream said(log);
      std::string line;
      if (std::getline(said, line) && line == "primary") {
        return running;
      }
      require(!running->exited(), command.args.front() + "'s first copy ended");
      usleep(25000);
    }
    throw std::runtime_error(command.args.front() + "'s first copy did not become the primary");
  };
  const std::string logs = "/tmp/quorvane-bench-single-" + std::to_string(getpid());
  const auto ourFirst = first(ours, logs + "-quorvane.log");
  const auto localFirst = first(local, logs + "-local.log");
  std::remove((logs + "-quorvane.log").c_str());
  std::remove((logs + "-local.log").c_str());
  const auto run = [](const Command& command) {
    require(runToExit(command) == 0, "a second copy could not hand its message over");
  };
  const std::vector<double> times =
      measure(plan.quick ? 10 : 50, {{[&] { run(ours); }}, {[&] { run(local); }}});
  report("second_copy_us" + at, times[0]);
  report("local_socket_us" + at, times[1]);
  reportRatio("second_copy/local_socket" + at, times[0] / times[1]);
  if (at == "@0") {
    reportCounts("second_copy", counted(ours, "second_copy"));
  }
}

// The second copies alone, on the small desktop and among 5,000 plain top-levels.
constexpr int kSecondCopyTopLevels = 5000;
void measureSecondCopiesOnly(const Plan& plan) {
  measureSecondCopies(plan, "@0");
  auto filler = RawDisplay::open();
  filler->addPlainFillers(kSecondCopyTopLevels);
  measureSecondCopies(plan, "@" + std::to_string(kSecondCopyTopLevels));
}

// Hosts `count` controls in one form, for the listing's figure; prints the count once they
// are all up, and serves them until SIGTERM.
int runControls(int count) {
  dieWithParent();
  stopOnSignal();
  qv::host::Form form(u"quorvane-bench controls");
  for (int i = 0; i < count; ++i) {
    const std::u16string name =
        fromUtf8("bench-many-" + std::to_string(getpid()) + "-" + std::to_string(i));
    form.add<Quorvane>(name).LocalWindowName(name);
  }
  printLine(std::to_string(count));
  auto& desktop = qv::winsys::activeWindowSystem();
  while (!gStop) {
    desktop.pump();
    desktop.waitForWork(std::chrono::milliseconds(200));
  }
  return 0;
}

// peers() of a Messenger with `count` more controls on the display, against the floor
// listing: the same listing read as one stream, the owners of all hosts asked for at once.
void measurePeers(const Plan& plan, RawDisplay& baseline, int count) {
  Child controls({"controls", std::to_string(count)});
  controls.readNumbers("controls", 1);
  quorvane::Messenger lister("bench-lister-" + std::to_string(getpid()));
  require(lister.ok(), "the listing Messenger has no display: " + lister.error());
  const std::size_t listed = lister.peers().size();
  const WalkCost floor = baseline.floorList();
  require(listed >= static_cast<std::size_t>(count), "peers() did not list the controls");
  require(static_cast<std::size_t>(floor.found) == listed + 1,
          "the floor listing found another number of controls than peers() (" +
              std::to_string(floor.found) + " against " + std::to_string(listed) +
              " and the lister)");
  const std::string at = "@" + std::to_string(count);
  const QvCounts before = qvbench_counts();
  lister.peers();
  const QvCounts after = qvbench_counts();
  baseline.floorList();
  const QvCounts floorAfter = qvbench_counts();
  printLine("peers_writes" + at + ": " + std::to_string(after.writes - before.writes));
  printLine("floor_list_writes" + at + ": " + std::to_string(floorAfter.writes - after.writes));
  const std::vector<double> times = measure(
      plan.quick ? 10 : 50, {{[&] { lister.peers(); }, 3}, {[&] { baseline.floorList(); }, 3}});
  report("peers_us" + at, times[0]);
  report("floor_list_us" + at, times[1]);
  reportRatio("peers/floor_list" + at, times[0] / times[1]);
}

// The walks over one desktop: ours against the floor and the naive walk, in time, in requests
// per window and in system calls that read replies.
void measureWalks(const Plan& plan, int fillers, RawDisplay& baseline, Quorvane& sender,
                  const std::u16string& peerName, int32_t box) {
  const std::string at = "@" + std::to_string(fillers);
  const std::u16string text = fromUtf8(kMessage);

  const WalkCost naive = baseline.naiveFind(peerName);
  require(naive.box == box, "the naive walk did not find the peer");
  const WalkCost floor = baseline.pipelinedFind(peerName);
  require(floor.box == box, "the pipelined walk did not find the peer");
  const WalkCost equal = baseline.equalFind(peerName);
  require(equal.box == box, "the equal-request walk did not find the peer");
  const QvCounts before = qvbench_counts();
  require(qv::control::modQuorvane::FindTargetBox(peerName, sender.exclusionList()) == box,
          "the control's walk did not find the peer");
  const QvCounts after = qvbench_counts();
  require(sender.QVControls()->count() >= 1, "the control's walk listed no peer");

  // System calls vary from walk to walk with how far the server is ahead; these are averages.
  constexpr int kCounted = 10;
  const QvCounts ourStart = qvbench_counts();
  for (int i = 0; i < kCounted; ++i) {
    qv::control::modQuorvane::FindTargetBox(peerName, sender.exclusionList());
  }
  const QvCounts ourEnd = qvbench_counts();
  for (int i = 0; i < kCounted; ++i) {
    baseline.pipelinedFind(peerName);
  }
  const QvCounts floorEnd = qvbench_counts();
  const auto perWalk = [](uint64_t from, uint64_t to) {
    return std::to_string((to - from + kCounted / 2) / kCounted);
  };

  const int ours = 3;
  const std::vector<double> times = measure(
      plan.walkRounds(fillers),
      {{[&] { require(sender.SendCmdString(text), "a send by name found no target"); }, ours},
       {[&] { sender.QVControls(); }, ours},
       {[&] { baseline.pipelinedFind(peerName); }, ours},
       {[&] { baseline.equalFind(peerName); }, ours}});
  const std::vector<double> slow =
      measure(plan.naiveRounds(fillers), {{[&] { baseline.naiveFind(peerName); }}});
  report("send_by_name_us" + at, times[0]);
  report("qvcontrols_us" + at, times[1]);
  report("floor_walk_us" + at, times[2]);
  report("equal_floor_walk_us" + at, times[3]);
  report("naive_walk_us" + at, slow[0]);

  const auto visited = static_cast<double>(naive.visited);
  printLine("walk_windows" + at + ": " + std::to_string(naive.visited));
  reportRatio("walk_requests_per_window" + at,
              static_cast<double>(after.requests - before.requests) / visited);
  reportRatio("floor_walk_requests_per_window" + at, static_cast<double>(floor.requests) / visited);
  reportRatio("equal_floor_walk_requests_per_window" + at,
              static_cast<double>(equal.requests) / visited);
  reportRatio("naive_walk_requests_per_window" + at, static_cast<double>(naive.requests) / visited);
  printLine("walk_reads" + at + ": " + perWalk(ourStart.reads, ourEnd.reads));
  printLine("walk_polls" + at + ": " + perWalk(ourStart.polls, ourEnd.polls));
  printLine("walk_read_bytes" + at + ": " + perWalk(ourStart.readBytes, ourEnd.readBytes));
  printLine("walk_writes" + at + ": " + perWalk(ourStart.writes, ourEnd.writes));
  printLine("floor_walk_reads" + at + ": " + perWalk(ourEnd.reads, floorEnd.reads));
  printLine("floor_walk_polls" + at + ": " + perWalk(ourEnd.polls, floorEnd.polls));
  reportRatio("send_by_name/floor" + at, times[0] / times[2]);
  reportRatio("send_by_name/equal_floor" + at, times[0] / times[3]);
  reportRatio("naive_walk/send_by_name" + at, slow[0] / times[0]);
}

// A send by name and a listing among look-alike trees that a hostile client publishes above the
// peer: what the walk's bound holds them to. One round each, since each may take the bound.
void measureLookAlikes(int windows, Quorvane& sender, const std::u16string& peerName) {
  std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> crowd(
      xcb_connect(nullptr, nullptr), xcb_disconnect);
  require(xcb_connection_has_error(crowd.get()) == 0, "cannot connect for the look-alikes");
  qv::test::LookAlikes shape;
  shape.trees = std::max(1, windows / (shape.width * shape.depth));
  const auto madeFrom = std::chrono::steady_clock::now();
  qv::test::publishLookAlikes(crowd.get(), shape);
  const auto made = std::chrono::steady_clock::now();
  const auto us = [](auto from, auto to) {
    return static_cast<double>(
        std::chrono::duration_cast<std::chrono::microseconds>(to - from).count());
  };
  const std::string at = "@" + std::to_string(shape.windows());
  report("look_alikes_made_us" + at, us(madeFrom, made));
  sender.TargetWindowName(peerName);
  const auto sendFrom = std::chrono::steady_clock::now();
  sender.SendCmdString(fromUtf8(kMessage));
  const auto sent = std::chrono::steady_clock::now();
  printLine("look_alikes_send_status" + at + ": " +
            std::to_string(static_cast<int>(sender.LastSendStatus())));
  report("look_alikes_send_by_name_us" + at, us(sendFrom, sent));
  const auto listFrom = std::chrono::steady_clock::now();
  const long listed = sender.QVControls()->count();
  const auto listEnd = std::chrono::steady_clock::now();
  printLine("look_alikes_listed" + at + ": " + std::to_string(listed));
  report("look_alikes_qvcontrols_us" + at, us(listFrom, listEnd));
}

// Texts from one Messenger to another, against the same bytes carried the protocol's way
// between two raw xcb clients: one property written (in pieces where the server wants them),
// a ClientMessage naming it, the receiver reading it with delete and answering.
template <class Exchange>
void measureTexts(const Plan& plan, const std::string& peerName, const Exchange& exchange) {
  quorvane::Messenger sender("bench-texts-" + std::to_string(getpid()));
  require(sender.ok(), "the sending Messenger has no display: " + sender.error());
  uint32_t inbox = 0;
  for (const quorvane::Peer& peer : sender.peers()) {
    if (peer.name == peerName + "-inbox") {
      inbox = peer.window;
    }
  }
  require(inbox != 0, "the peer's Messenger is not listed");
  const auto sendTo = [&](const std::string& text) {
    require(sender.sendTo(inbox, text) == quorvane::SendStatus::Delivered,
            "a text to the peer's Messenger was not delivered");
  };
  const std::string oneByte = "x";
  const std::vector<double> small =
      measure(plan.sendRounds, {{[&] { exchange({}); }}, {[&] { sendTo(oneByte); }}});
  report("text_us@1B", small[1]);
  reportRatio("text_1B/pingpong", small[1] / small[0]);
  struct Size {
    std::string label;
    std::size_t bytes;
    int rounds;
  };
  // Enough rounds at 16 MiB for a median that a busy machine moves little: a round takes tens
  // of milliseconds, in which other work on the machine comes and goes.
  const std::vector<Size> sizes{{"1MiB", std::size_t{1} << 20, plan.quick ? 5 : 30},
                                {"16MiB", qv::winsys::kMaxTextBytes, plan.quick ? 2 : 15}};
  for (const Size& size : sizes) {
    // ASCII, as most long texts are, and no NUL, which would end it.
    std::string text(size.bytes, 'a');
    for (std::size_t i = 0; i < text.size(); i += 61) {
      text[i] = static_cast<char>('A' + i % 26);
    }
    const std::vector<double> times =
        measure(size.rounds, {{[&] { exchange(text); }}, {[&] { sendTo(text); }}});
    report("property_floor_us@" + size.label, times[0]);
    report("text_us@" + size.label, times[1]);
    reportRatio("text_" + size.label + "/property_floor", times[1] / times[0]);
  }
}

int runAll(const Plan& plan) {
  if (plan.secondCopiesOnly) {
    measureSecondCopiesOnly(plan);
    return 0;
  }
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

  if (plan.lookAlikes > 0) {
    measureLookAlikes(plan.lookAlikes, sender, peerName16);
    return 0;
  }
  if (plan.textsOnly) {
    measureTexts(plan, peerName, exchange);
    return 0;
  }
  if (plan.peersOnly) {
    measurePeers(plan, *baseline, 100);
    return 0;
  }
  if (plan.walksOnly) {
    auto filler = RawDisplay::open();
    if (plan.plainFillers > 0) {
      filler->addPlainFillers(plan.plainFillers);
      measureWalks(plan, plan.plainFillers, *baseline, sender, peerName16, box);
    } else {
      filler->addFillers(plan.fillerCounts.back());
      measureWalks(plan, plan.fillerCounts.back(), *baseline, sender, peerName16, box);
    }
    return 0;
  }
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
  reportRatio("direct_send/pingpong", hops[3] / hops[1]);

  measureTexts(plan, peerName, exchange);
  measurePeers(plan, *baseline, 100);

  // On the small desktop, where starting a process and its round trips are what a send costs.
  measureOneShots(peerName, plan.oneShotRounds);
  measureSecondCopies(plan, "@0");

  auto filler = RawDisplay::open();
  int fillers = 0;
  for (int wanted : plan.fillerCounts) {
    filler->addFillers(wanted - fillers);
    fillers = wanted;
    measureWalks(plan, fillers, *baseline, sender, peerName16, box);
  }
  // Closing the connection takes its windows with it.
  filler.reset();
  filler = RawDisplay::open();
  filler->addPlainFillers(kSecondCopyTopLevels);
  measureSecondCopies(plan, "@" + std::to_string(kSecondCopyTopLevels));
  if (plan.plainFillers > kSecondCopyTopLevels) {
    filler->addPlainFillers(plan.plainFillers - kSecondCopyTopLevels);
    measureWalks(plan, plan.plainFillers, *baseline, sender, peerName16, box);
  }

  if (!plan.crowdDisplay.empty()) {
    measureCrowd(plan.crowdDisplay, 400);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "peer") {
      return runPeer(args[1]);
    }
    if (args.size() == 2 && args[0] == "controls") {
      return runControls(std::stoi(args[1]));
    }
    Plan plan;
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (args[i] == "--quick") {
        plan.quick = true;
        plan.sendRounds = 100;
        plan.oneShotRounds = 30;
        plan.fillerCounts = {10, 100};
        plan.plainFillers = 2000;
      } else if (args[i] == "--walks" && i + 1 < args.size()) {
        plan.walksOnly = true;
        plan.plainFillers = 0;
        plan.fillerCounts = {std::stoi(args[++i])};
      } else if (args[i] == "--plain-walks" && i + 1 < args.size()) {
        plan.walksOnly = true;
        plan.plainFillers = std::stoi(args[++i]);
      } else if (args[i] == "--texts") {
        plan.textsOnly = true;
      } else if (args[i] == "--peers") {
        plan.peersOnly = true;
      } else if (args[i] == "--second-copies") {
        plan.secondCopiesOnly = true;
      } else if (args[i] == "--look-alikes" && i + 1 < args.size()) {
        plan.lookAlikes = std::stoi(args[++i]);
      } else if (args[i] == "--crowd" && i + 1 < args.size()) {
        plan.crowdDisplay = args[++i];
      } else {
        std::fprintf(
            stderr,
            "usage: quorvane-bench [--quick] [--crowd DISPLAY] [--walks N] [--plain-walks N] "
            "[--texts] [--peers] [--second-copies] [--look-alikes N]\n");
        return 2;
      }
    }
    return runAll(plan);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "quorvane-bench: %s\n", error.what());
    return 1;
  }
}
