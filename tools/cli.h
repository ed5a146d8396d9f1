// Shared pieces of the quorvane command: options, exit statuses, the desktop a subcommand
// runs on, and the loop that keeps the window system pumped.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/escape.h"

namespace qv::cli {

// Exit statuses. send and ack give each outcome of a send its own; the names follow the
// control's SendStatus.
inline constexpr int kOk = 0;            // delivered, or accepted: the peer will process it
inline constexpr int kNo = 1;            // failed otherwise: a file or module that is no good
inline constexpr int kUsage = 2;         // the command line was wrong
inline constexpr int kNoSuchPeer = 3;    // no control of that name, or no such window
inline constexpr int kTimedOut = 4;      // the peer did not answer in time; it was withdrawn
inline constexpr int kRefused = 5;       // not processed: empty, too long, busy or queue full
inline constexpr int kDisconnected = 6;  // no desktop, or the connection to it is lost

struct UsageError {
  std::string message;
};

// The desktop cannot be used: none named, unreachable. Reported with kDisconnected.
struct DisplayError {
  std::string message;
};

// An option a command takes: --name VALUE, --name=VALUE or -x VALUE; or, without a value, a
// switch (--name, -x).
struct OptionSpec {
  const char* name;
  char letter;
  bool takesValue = true;
};

// The options given (a switch maps to ""), and the remaining words in order.
struct Arguments {
  std::map<std::string, std::string> options;
  std::vector<std::string> words;
  bool help = false;
  bool version = false;

  std::optional<std::string> option(const std::string& name) const;
  bool given(const std::string& name) const { return options.count(name) != 0; }
  // An option that names a control; a UsageError when it is not valid UTF-8, which no name
  // is.
  std::optional<std::string> name(const std::string& option) const;
  // A number option; a UsageError when it is not a whole number in range.
  std::optional<long long> number(const std::string& name, long long low, long long high) const;
};

// Parses a command's words (argv[0] is the command's name) with getopt_long: options and
// words in any order, "--" ends the options, --help/-h and --version everywhere. An unknown
// option, or one without its value, is a UsageError that names it.
Arguments parseArguments(int argc, char** argv, const std::vector<OptionSpec>& known);

// Chooses the desktop the messaging commands run on: the window system's session that other
// programs share, or the backend QUORVANE_DESKTOP names (memory: the in-process desktop).
// Throws DisplayError, in the backend's words, when there is none or it cannot be opened,
// UsageError when QUORVANE_DESKTOP names a backend this build lacks.
void openDesktop();
// The same for a command that looks for peers and sends to them and then ends (list, send,
// ack): nobody looks for its own control, so its windows reach the server with its first
// exchange instead of each change waiting for the server on its own.
void openOneShotDesktop();
// The desktop as the messages name it, in its backend's words ("the X display :0").
std::string desktopPlace();

// Pumps the window system until `done` answers true, or `until` passes (when given).
// winsys::ConnectionLost goes through to the caller.
void pumpUntil(const std::function<bool()>& done,
               std::optional<std::chrono::steady_clock::time_point> until = std::nullopt);

// A name for this process's own control that no peer is likely to look for.
std::u16string ownControlName();

// The words the command was started with (the first is its own name), in UTF-8.
std::vector<std::string> commandWords(int argc, char** argv);
// Whether standard input is a terminal that a person types at, rather than a pipe, a file or
// the null device.
bool stdinIsTerminal();
// Standard input's descriptor, set to give its bytes as they are.
int standardInputBytes();
// A descriptor of the file at the UTF-8 `path`, read as bytes; -1 with errno set when it
// cannot be opened.
int openForReading(const std::string& path);

// Writes one line to stdout at once, so that a reader of a pipe sees it as it happens.
void printLine(const std::string& line);
// One line on stderr, "quorvane: " before it.
void complain(const std::string& message);

int runList(const Arguments& args);
int runSend(const Arguments& args);
int runAck(const Arguments& args);
int runListen(const Arguments& args);
int runRegister(const Arguments& args);
int runUnregister(const Arguments& args);
int runTypelib(const Arguments& args);
int runResources(const Arguments& args);

}  // namespace qv::cli
