// The command line's one-shot paths against a sender that does only what the protocol needs.
#pragma once

#include <string>

namespace qv::bench {

// Times `quorvane send` from start to exit against the one-shot C sender of the same protocol,
// in turns, both sending to the control named `peer` on $DISPLAY, and prints both medians and
// their ratio (cli_send/c_sender), with `quorvane --version` beside them: what starting a
// quorvane process costs before it does anything. Then runs send, list and ack once more each
// with the request counter preloaded and prints what each asked of the server: requests, waits
// for an answer (round trips) and connections.
void measureOneShots(const std::string& peer, int rounds);

}  // namespace qv::bench
