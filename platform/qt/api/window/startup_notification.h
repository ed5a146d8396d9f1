// The freedesktop.org startup notification as an X11 program speaks it: a startup id's
// launch time, and the message that tells the launcher a launch is done.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::qt::window {

// The X server time at which the user launched, from a startup id that ends in "_TIME" and
// that time in decimal; 0 (no time) for any other id.
std::uint32_t launchTime(std::string_view startupId);

// "remove: ID=" and the id, quoted where it needs to be, ending in its NUL.
std::string removeMessage(std::string_view startupId);

// The message in the 20-byte pieces of client messages, the last filled with NULs.
std::vector<std::string> messagePieces(std::string_view message);

}  // namespace quorvane::qt::window
