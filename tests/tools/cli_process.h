// The quorvane command as a child of a test: stdout read line by line as it comes, stderr
// kept in a file of its own so that a test can tell the two apart, and an environment that
// may differ from the test's.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace qv::test {

// Changes to the child's environment: "NAME=VALUE" sets a variable, "-NAME" removes it.
using Environment = std::vector<std::string>;

class CliProcess {
 public:
  explicit CliProcess(const std::vector<std::string>& args, const Environment& env = {});
  ~CliProcess();
  CliProcess(const CliProcess&) = delete;
  CliProcess& operator=(const CliProcess&) = delete;

  // stdout, line by line.
  std::optional<std::string> readLine(std::chrono::milliseconds within = std::chrono::seconds(20)) {
    return child_->readLine(within);
  }
  // Writes `line` and a newline to the child's stdin.
  void writeLine(const std::string& line) { child_->writeLine(line); }
  void closeInput() { child_->closeInput(); }
  void signal(int number) { child_->signal(number); }
  int wait(std::chrono::milliseconds within = std::chrono::seconds(20)) {
    return child_->wait(within);
  }
  pid_t pid() const { return child_->pid(); }
  // Every line written to stderr so far.
  std::vector<std::string> errors() const;
  // The first line written to stderr, waiting for it until `within` has passed.
  std::optional<std::string> firstError(std::chrono::milliseconds within);

 private:
  std::string errorPath_;
  std::unique_ptr<ChildProcess> child_;
};

struct Result {
  int status = -1;
  std::vector<std::string> lines;   // stdout
  std::vector<std::string> errors;  // stderr
};

// Runs quorvane to its end with its input closed.
Result quorvane(const std::vector<std::string>& args, const Environment& env = {});

// A fresh name per test, so runs never meet each other's controls.
std::string uniqueName(const std::string& stem);

// A name (valid UTF-8) as the lines of `quorvane list` write it.
std::string asListed(const std::string& name);

// `quorvane listen --as NAME`, returned once `quorvane list` in the same environment shows it.
std::unique_ptr<CliProcess> listen(const std::string& name,
                                   const std::vector<std::string>& extra = {},
                                   const Environment& env = {});

}  // namespace qv::test
