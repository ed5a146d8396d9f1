// The command line's one-shot paths against a sender that does only what the protocol needs.
#pragma once

#include <string>

#include "bench/process.h"

namespace qv::bench {

// What one run of a program asked of its X servers, as libqvbench-counters.so counts it.
struct Counted {
  unsigned long long requests = 0, waits = 0, polls = 0, reads = 0, writes = 0, connects = 0;
};

// Runs the command once with the counter preloaded; throws unless it exits with status 0.
Counted counted(Command command, const std::string& what);

// Prints what_requests, what_round_trips and what_connections.
void reportCounts(const std::string& what, const Counted& counts);

// Times `quorvane send` from start to exit against the one-shot C sender of the same protocol,
// in turns, both sending to the control named `peer` on $DISPLAY, and prints both medians and
// their ratio (cli_send/c_sender), with `quorvane --version` beside them: what starting a
// quorvane process costs before it does anything. Then runs send, list and ack once more each
// with the request counter preloaded and prints what each asked of the server: requests, waits
// for an answer (round trips) and connections.
void measureOneShots(const std::string& peer, int rounds);

}  // namespace qv::bench
