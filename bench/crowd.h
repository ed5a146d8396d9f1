// How many programs of ours one X server holds at once.
#pragma once

#include <string>

namespace qv::bench {

// Starts `quorvane listen` processes on `display`, a server of their own, one after the other,
// each once the one before is up (its control can be found), until the server refuses one;
// prints how many ran at once (programs_per_display). Gives up, saying so, past `limit`.
void measureCrowd(const std::string& display, int limit);

}  // namespace qv::bench
