// The programs the bench starts: copies of itself in another role, and the commands whose
// start-to-exit time or number on one display it measures.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace qv::bench {

// What to start: a path, its arguments, and variables set (NAME=VALUE) or removed (NAME) in
// the environment it inherits.
struct Command {
  std::string path;
  std::vector<std::string> args;
  std::vector<std::string> environment;
};

// A program that runs until it exits or is stopped; its stdout and stderr go to /dev/null
// unless `log` names a file for both.
class Running {
 public:
  explicit Running(const Command& command, const std::string& log = {});
  // Stops the program when it has not ended yet.
  ~Running();
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  // The exit status once the program has ended (128 + the signal when a signal ended it).
  std::optional<int> exited();
  // Asks it to stop with SIGTERM, and kills it when it does not within a few seconds.
  void stop();

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Runs a program to its end and answers its exit status.
int runToExit(const Command& command);

// A copy of this program in another role, with its first line of output read back.
class Child {
 public:
  explicit Child(const std::vector<std::string>& args);
  // Asks the child to stop, and makes it stop when it does not within a while.
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The positive numbers on the first line the child prints once it is ready; throws when it
  // does not print `count` of them within a while.
  std::vector<long> readNumbers(const std::string& role, std::size_t count);

 private:
  pid_t pid_ = -1;
  int output_ = -1;
};

// This program's path, and the folder it lies in, where the bench's other programs lie too.
std::string ownProgram();
std::string ownFolder();

}  // namespace qv::bench
