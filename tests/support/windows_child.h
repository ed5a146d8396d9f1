// A program run by a Windows test: its stdin, stdout and stderr are pipes, output is read by
// threads of its own as it comes, lines are taken against a deadline, and the program is
// ended when the object goes away. Lines come without their CR LF or LF.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qv::test {

class WindowsChild {
 public:
  // Starts `argv[0]` (a path; UTF-8, as every argument) with the given arguments and the
  // test's environment; throws std::runtime_error when it cannot be started.
  explicit WindowsChild(const std::vector<std::string>& argv);
  ~WindowsChild();
  WindowsChild(const WindowsChild&) = delete;
  WindowsChild& operator=(const WindowsChild&) = delete;

  // The next line of stdout; empty when the deadline passes or the output ends first.
  std::optional<std::string> readLine(std::chrono::milliseconds within = std::chrono::seconds(20));
  // Whether a line of stdout is there to be read without waiting.
  bool hasLine();
  // Every line of stderr so far, once the program has ended (or after `within`).
  std::vector<std::string> errors(std::chrono::milliseconds within = std::chrono::seconds(20));
  void writeLine(const std::string& line);
  void closeInput();
  // Ends the program at once, as a crash would.
  void kill();
  // Waits for the program to end and answers its exit status; -1 when it has not ended by
  // the deadline.
  int wait(std::chrono::milliseconds within = std::chrono::seconds(20));
  std::int64_t pid() const { return pid_; }

 private:
  // The lines a pipe gave, filled by its reading thread.
  struct Lines {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> lines;
    bool ended = false;
  };
  static void readAll(void* pipe, Lines& into);

  void* process_ = nullptr;
  void* input_ = nullptr;
  std::int64_t pid_ = 0;
  Lines out_;
  Lines err_;
  std::thread outReader_;
  std::thread errReader_;
};

// The path of `program` in the folder of the running program, as UTF-8.
std::string besideThisProgram(const std::string& program);

// Runs a program to its end with its input closed.
struct Finished {
  int status = -1;
  std::vector<std::string> lines;   // stdout
  std::vector<std::string> errors;  // stderr
};
Finished runToEnd(const std::vector<std::string>& argv,
                  std::chrono::milliseconds within = std::chrono::seconds(30));

}  // namespace qv::test
