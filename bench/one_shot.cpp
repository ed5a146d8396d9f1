/*
 * Times the command line's send, a C sender and a bare process start in turns, then runs send, the
 * C sender, list and ack once each with the request counter preloaded. The counts travel through a
 * temporary file, which the counted program writes as it exits and which is read back once it has
 * ended. A run with a status other than 0 throws, which ends the measurement.
 */
#include "bench/one_shot.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "bench/measure.h"
#include "bench/process.h"

namespace qv::bench {
namespace {

constexpr const char* kText = "quorvane-bench one-shot";

}  // namespace

Counted counted(Command command, const std::string& what) {
  const std::string file =
      "/tmp/quorvane-bench-counts-" + std::to_string(getpid()) + "-" + what + ".txt";
  // The counter appends its line, so a file left over under the same name would have its old line
  // read first.
  std::remove(file.c_str());
  command.environment.push_back("LD_PRELOAD=" + ownFolder() + "/libqvbench-counters.so");
  command.environment.push_back("QVBENCH_COUNTS=" + file);
  const int status = runToExit(command);
  require(status == 0, what + " exited with status " + std::to_string(status));
  std::ifstream in(file);
  // This is the order in which writeCounts prints its six numbers; a missing file or a short line
  // leaves the stream failed for the check below.
  Counted counts;
  in >> counts.requests >> counts.waits >> counts.polls >> counts.reads >> counts.writes >>
      counts.connects;
  std::remove(file.c_str());
  require(static_cast<bool>(in), what + " wrote no counts");
  return counts;
}

void reportCounts(const std::string& what, const Counted& counts) {
  printLine(what + "_requests: " + std::to_string(counts.requests));
  printLine(what + "_round_trips: " + std::to_string(counts.waits));
  printLine(what + "_connections: " + std::to_string(counts.connects));
}

void measureOneShots(const std::string& peer, int rounds) {
  const std::string folder = ownFolder();
  const Command cli{folder + "/../bin/quorvane", {"send", "--to", peer, kText}, {}};
  const Command c{folder + "/quorvane-c-sender", {peer, kText}, {}};
  // What any quorvane command costs before it does anything: starting the process.
  const Command version{folder + "/../bin/quorvane", {"--version"}, {}};
  const auto run = [](const Command& command, const char* what) {
    const int status = runToExit(command);
    require(status == 0, std::string(what) + " exited with status " + std::to_string(status));
  };
  const std::vector<double> times = measure(
      rounds, {{[&] { run(cli, "quorvane send"); }}, {[&] { run(c, "the C sender"); }}, {[&] {
                 run(version, "quorvane --version");
               }}});
  // The medians come in the order of the tasks above; 3000 and 2000 microseconds would give a
  // ratio of 1.50.
  report("cli_send_us", times[0]);
  report("c_sender_us", times[1]);
  report("cli_version_us", times[2]);
  reportRatio("cli_send/c_sender", times[0] / times[1]);

  // Counting comes after timing, so that loading the counter and writing its file add nothing to
  // the medians.
  reportCounts("cli_send", counted(cli, "cli_send"));
  reportCounts("c_sender", counted(c, "c_sender"));
  reportCounts("cli_list", counted(Command{folder + "/../bin/quorvane", {"list"}, {}}, "cli_list"));
  reportCounts("cli_ack",
               counted(Command{folder + "/../bin/quorvane", {"ack", "--to", peer}, {}}, "cli_ack"));
}

}  // namespace qv::bench
