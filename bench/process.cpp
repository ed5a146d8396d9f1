/*
 * Starts programs and collects their exit statuses. Commands go through posix_spawn with their
 * output in a file or /dev/null, while a copy of the bench is forked with its stdout on a pipe,
 * from which its first line is read. Both kinds of object own their process: destroying one sends
 * SIGTERM, allows five seconds, then sends SIGKILL and waits, so that no zombie stays behind.
 */
#include "bench/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace qv::bench {
namespace {

using Clock = std::chrono::steady_clock;

// The pointers lead into `words` itself, which must outlive the list and stay unchanged while it
// is in use. The closing null is what the exec calls take as the end.
std::vector<char*> pointers(std::vector<std::string>& words) {
  std::vector<char*> list;
  list.reserve(words.size() + 1);
  for (std::string& word : words) {
    list.push_back(word.data());
  }
  list.push_back(nullptr);
  return list;
}

// This process's environment with the command's changes.
std::vector<std::string> environmentOf(const Command& command) {
  std::vector<std::string> result;
  for (char** at = environ; *at != nullptr; ++at) {
    const std::string entry(*at);
    // An entry or change without '=' counts as a name whole. With DISPLAY=:0 inherited, the change
    // DISPLAY=:5 drops that entry here and is appended below, while a bare DISPLAY only drops it.
    const std::string name = entry.substr(0, entry.find('='));
    bool changed = false;
    for (const std::string& change : command.environment) {
      changed = changed || change.substr(0, change.find('=')) == name;
    }
    if (!changed) {
      result.push_back(entry);
    }
  }
  for (const std::string& change : command.environment) {
    if (change.find('=') != std::string::npos) {
      result.push_back(change);
    }
  }
  return result;
}

pid_t spawn(const Command& command, const std::string& log) {
  std::vector<std::string> argv{command.path};
  argv.insert(argv.end(), command.args.begin(), command.args.end());
  std::vector<std::string> env = environmentOf(command);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const char* output = log.empty() ? "/dev/null" : log.c_str();
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output, O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  // This must follow the opening of stdout: stderr then shares its file offset, and neither stream
  // overwrites the other.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, command.path.c_str(), &actions, nullptr,
                                 pointers(argv).data(), pointers(env).data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself, so errno is not consulted.
  if (failed != 0) {
    throw std::runtime_error("cannot start " + command.path + ": " + std::strerror(failed));
  }
  return pid;
}

// Exit status 6 stays 6; an end by SIGTERM, signal 15, gives 143.
int statusOf(int raw) {
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

// Waits for the process to end within `limit`; answers whether it did.
bool reap(pid_t pid, std::chrono::milliseconds limit, int* raw) {
  const auto deadline = Clock::now() + limit;
  while (true) {
    const pid_t done = waitpid(pid, raw, WNOHANG);
    // A failed wait other than an interrupted one also counts as ended, since there is nothing
    // left to wait for; `raw` then keeps the caller's value.
    if (done == pid || (done < 0 && errno != EINTR)) {
      return true;
    }
    if (Clock::now() > deadline) {
      return false;
    }
    usleep(2000);
  }
}

}  // namespace

Running::Running(const Command& command, const std::string& log) : pid_(spawn(command, log)) {}

Running::~Running() {
  stop();
}

std::optional<int> Running::exited() {
  // Once the process is reaped, its pid may pass to another one, so the status is kept and the pid
  // is not waited for again.
  if (!status_) {
    int raw = 0;
    if (waitpid(pid_, &raw, WNOHANG) == pid_) {
      status_ = statusOf(raw);
    }
  }
  return status_;
}

// Checking exited() first keeps the signals from a pid already reaped. The status stored at the
// end turns a second call, such as the destructor's, into a no-op.
void Running::stop() {
  if (exited()) {
    return;
  }
  kill(pid_, SIGTERM);
  int raw = 0;
  if (!reap(pid_, std::chrono::seconds(5), &raw)) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &raw, 0);
  }
  status_ = statusOf(raw);
}

int runToExit(const Command& command) {
  const pid_t pid = spawn(command, {});
  int raw = 0;
  while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  return statusOf(raw);
}

Child::Child(const std::vector<std::string>& args) {
  int out[2];
  if (pipe(out) != 0) {
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
  // The program's own path rather than /proc/self/exe, which names the profiler when the
  // bench runs under one.
  std::vector<std::string> words{ownProgram()};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv = pointers(words);
  pid_ = fork();
  if (pid_ == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execv(argv[0], argv.data());
    // _exit skips the exit handlers and stdio buffers copied from the parent. The parent sees the
    // pipe close without a line, and readNumbers throws.
    _exit(127);
  }
  // While the parent held this write end, a child's death would not show as end of file in
  // readNumbers.
  close(out[1]);
  output_ = out[0];
  if (pid_ < 0) {
    // The destructor does not run when the constructor throws, so the pipe is closed here.
    close(output_);
    throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  }
}

Child::~Child() {
  close(output_);
  kill(pid_, SIGTERM);
  int raw = 0;
  if (!reap(pid_, std::chrono::seconds(5), &raw)) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

std::vector<long> Child::readNumbers(const std::string& role, std::size_t count) {
  std::string line;
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (line.find('\n') == std::string::npos) {
    // The time left is worked out anew for each read, so a line that arrives in pieces still has
    // 20 seconds in total.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd readable{output_, POLLIN, 0};
    char buffer[64];
    ssize_t got = 0;
    if (left <= 0 || poll(&readable, 1, static_cast<int>(left)) <= 0 ||
        (got = read(output_, buffer, sizeof buffer)) <= 0) {
      throw std::runtime_error("the " + role + " did not start");
    }
    line.append(buffer, static_cast<std::size_t>(got));
  }
  std::vector<long> numbers;
  const char* at = line.c_str();
  for (char* end = nullptr; numbers.size() < count; at = end) {
    const long value = std::strtol(at, &end, 10);
    // For a count of 2, "12 34" gives both numbers, but "12 0" stops after the first and throws
    // below.
    if (end == at || value <= 0) {
      break;
    }
    numbers.push_back(value);
  }
  if (numbers.size() < count) {
    throw std::runtime_error("the " + role + " answered \"" + line + "\"");
  }
  return numbers;
}

std::string ownProgram() {
  char path[4096];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) {
    throw std::runtime_error("cannot read /proc/self/exe");
  }
  // readlink adds no closing NUL, so the length bounds the string.
  return std::string(path, static_cast<std::size_t>(length));
}

std::string ownFolder() {
  const std::string self = ownProgram();
  // /opt/bench/tool gives /opt/bench, without a trailing slash, so callers add their own.
  return self.substr(0, self.rfind('/'));
}

}  // namespace qv::bench
