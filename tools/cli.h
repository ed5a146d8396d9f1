// Shared pieces of the quorvane command: options, the hidden form a subcommand hosts its
// control on, and the loop that keeps the window system pumped.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qv::cli {

// Exit codes: 0 done, 1 the operation answered no, 2 the command line was wrong.
inline constexpr int kOk = 0;
inline constexpr int kNo = 1;
inline constexpr int kUsage = 2;

struct UsageError {
  std::string message;
};

// Options of the form --name VALUE, and the remaining words in order.
struct Arguments {
  std::map<std::string, std::string> options;
  std::vector<std::string> words;
  bool help = false;

  std::optional<std::string> option(const std::string& name) const;
  // A number option; a UsageError when it is not a whole number in range.
  std::optional<long long> number(const std::string& name, long long low, long long high) const;
};

// Parses argv[first..]; every option takes a value. Unknown options are usage errors.
Arguments parseArguments(int argc, char** argv, int first, const std::vector<std::string>& known);

// A name for this process's own control that no peer is likely to look for.
std::u16string ownControlName();

// Escapes a received text for one line of output: newline as \n, backslash as \\.
std::string escapeLine(const std::string& text);

int runList(const Arguments& args);
int runSend(const Arguments& args);
int runAck(const Arguments& args);
int runListen(const Arguments& args);
int runRegister(const Arguments& args);
int runUnregister(const Arguments& args);
int runTypelib(const Arguments& args);
int runResources(const Arguments& args);

}  // namespace qv::cli
