// The activation token a later copy's launcher gave it, carried to the primary in front of its
// message, so that the primary can bring its window to the front as the launch asked: the
// mark, then the Wayland token and the X11 startup id as byte counts and bytes, then the
// message as it would have gone without them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qv::api {

// "§ACTIVATION:" (U+00A7, then ASCII).
inline constexpr std::string_view kActivationMark =
    "\xC2\xA7"
    "ACTIVATION:";

// A token is a launcher's name for one launch, not a document; anything longer is no token.
inline constexpr std::size_t kLongestToken = 1024;

struct Activation {
  std::string xdgToken;   // XDG_ACTIVATION_TOKEN
  std::string startupId;  // DESKTOP_STARTUP_ID
  bool empty() const { return xdgToken.empty() && startupId.empty(); }
};

// Whether a message begins with the mark, and so is not for a plain message to say.
bool isActivationText(std::string_view text);

// Whether `token` can travel as one: at most kLongestToken bytes of valid UTF-8 without
// control characters (an empty one can: it says there is none).
bool tokenFits(std::string_view token);

// `message` with `activation` in front, leaving out a token that cannot travel; `message` alone
// when no token is left.
std::string withActivation(const Activation& activation, std::string_view message);

// What a text in the form withActivation writes carries, and the message after it; nothing
// for any other text. Only that form is taken: counts in decimal without a leading zero, each
// token as tokenFits says and at least one of them present, and a message after them.
struct ActivatedMessage {
  Activation activation;
  std::string_view message;
};
std::optional<ActivatedMessage> parseActivation(std::string_view text);

// The tokens of this process's environment, each left out when it is not set or cannot travel.
// A variable that the program's toolkit has taken out of the environment (Qt's X11 platform
// takes DESKTOP_STARTUP_ID as its application starts) is read as the process started with it.
Activation activationFromEnvironment();

}  // namespace qv::api
