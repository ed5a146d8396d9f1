/*
 * Runs a helper through fork and execv with one pipe on its stdin and another on its stdout. Bytes
 * read from it gather in buffered_, from which readLine cuts one line per call. wait and the
 * destructor share reaped_, so a pid that wait has reaped is not killed or waited for again. The
 * free functions at the end poll a process by its pid, and wait is built on one of them.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <thread>

namespace qv::test {

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
  int toChild[2];
  int fromChild[2];
  // O_CLOEXEC drops these descriptors at execv, while the copies that dup2 makes on 0 and 1 stay
  // open. Without it the helper would hold the write end of its own stdin and never see that input
  // end.
  if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) {
    throw std::runtime_error("child: cannot make pipes");
  }
  std::vector<char*> args;
  for (const std::string& arg : argv) {
    args.push_back(const_cast<char*>(arg.c_str()));
  }
  args.push_back(nullptr);
  pid_ = fork();
  if (pid_ < 0) {
    throw std::runtime_error("child: cannot fork");
  }
  if (pid_ == 0) {
    dup2(toChild[0], 0);
    dup2(fromChild[1], 1);
    execv(args[0], args.data());
    // Reached only when execv fails, so a program that cannot be run shows up as exit status 127
    // from wait, not as an exception.
    _exit(127);
  }
  close(toChild[0]);
  close(fromChild[1]);
  input_ = toChild[1];
  output_ = fromChild[0];
}

ChildProcess::~ChildProcess() {
  closeInput();
  if (!reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (output_ >= 0) {
    close(output_);
  }
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds within) {
  auto deadline = std::chrono::steady_clock::now() + within;
  for (;;) {
    // The buffer is searched before the clock is read, so a line already here is returned even
    // with no time left: "a\nb" gives "a" and keeps "b".
    if (auto newline = buffered_.find('\n'); newline != std::string::npos) {
      std::string line = buffered_.substr(0, newline);
      buffered_.erase(0, newline + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return std::nullopt;
    }
    pollfd readable{output_, POLLIN, 0};
    if (poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
      continue;
    }
    char chunk[4096];
    ssize_t got = read(output_, chunk, sizeof chunk);
    if (got <= 0) {
      return std::nullopt;
    }
    buffered_.append(chunk, static_cast<std::size_t>(got));
  }
}

void ChildProcess::writeLine(const std::string& line) {
  std::string data = line + "\n";
  if (input_ >= 0) {
    (void)!write(input_, data.data(), data.size());
  }
}

void ChildProcess::closeInput() {
  if (input_ >= 0) {
    close(input_);
    input_ = -1;
  }
}

void ChildProcess::signal(int number) {
  kill(pid_, number);
}

int ChildProcess::wait(std::chrono::milliseconds within) {
  if (reaped_) {
    return -1;
  }
  const std::optional<int> status = reapWithin(pid_, within);
  // A timeout leaves this false, so wait can be called again and the destructor still kills the
  // child.
  reaped_ = status.has_value();
  return status.value_or(-1);
}

std::optional<int> reapWithin(pid_t pid, std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::nullopt;
    }
    // Polling a child's exit has no descriptor to block on; check again shortly.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool awaitStopped(pid_t pid) {
  const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream file(stat);
    std::string line;
    std::getline(file, line);
    // The name in parentheses may itself hold spaces and parentheses, so the last ") " marks its
    // end: in "42 (a) b) T 1" the state is T.
    const std::size_t state = line.rfind(") ");
    if (state != std::string::npos && line.compare(state + 2, 1, "T") == 0) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

}  // namespace qv::test
