// A helper program run by a test: its stdin and stdout are pipes, lines are read against a
// deadline, and it is killed and reaped when the object goes away.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace qv::test {

class ChildProcess {
 public:
  // Starts `argv[0]` (a path) with the given arguments; throws std::runtime_error on failure.
  explicit ChildProcess(const std::vector<std::string>& argv);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The next line of output without its newline; empty when the deadline passes or the
  // output ends first.
  std::optional<std::string> readLine(
      std::chrono::milliseconds within = std::chrono::milliseconds(20000));
  void writeLine(const std::string& line);
  // Ends the child's input, which the helpers take as the sign to exit.
  void closeInput();
  void signal(int number);
  // Waits for the child to end and answers its exit status (-1 for a signal or a timeout).
  int wait(std::chrono::milliseconds within = std::chrono::milliseconds(20000));
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string buffered_;
  bool reaped_ = false;
};

// Waits up to `within` for the child `pid` to end and reaps it: its exit status (-1 for a
// signal), or nothing while it still runs.
std::optional<int> reapWithin(pid_t pid, std::chrono::milliseconds within);

// Waits (up to 10 s) until the process `pid` is stopped, so that nothing of what follows can
// reach it first; false when it never was.
bool awaitStopped(pid_t pid);

}  // namespace qv::test
