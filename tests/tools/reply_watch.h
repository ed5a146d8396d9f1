// Watches an X display from outside for the moment a sender waits: a text sent in the
// property form sits on a window of the sender's until the receiver reads it, and the request
// goes out in the same write, so once the property is there the sender is waiting.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace qv::test {

// True once some top-level window of `display` carries a property of exactly `bytes` bytes
// (a length no window of ours has otherwise); false when `within` passes first.
bool waitForCarrier(const std::string& display, std::size_t bytes,
                    std::chrono::milliseconds within);

}  // namespace qv::test
