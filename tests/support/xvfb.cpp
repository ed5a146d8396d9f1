#include "tests/support/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace qv::test {

std::unique_ptr<Xvfb> Xvfb::start() {
  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
    throw std::runtime_error("xvfb: cannot make a pipe");
  }
  pid_t pid = fork();
  if (pid < 0) {
    throw std::runtime_error("xvfb: cannot fork");
  }
  if (pid == 0) {
    // Descriptor 3 is where Xvfb writes its display number once it accepts connections.
    dup2(pipeEnds[1], 3);
    int devNull = open("/dev/null", O_RDWR);
    dup2(devNull, 1);
    dup2(devNull, 2);
    execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp",
           "-noreset", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipeEnds[1]);
  std::string number;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (number.empty() || number.back() != '\n') {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd readable{pipeEnds[0], POLLIN, 0};
    char chunk[16];
    ssize_t got = 0;
    if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) <= 0 ||
        (got = read(pipeEnds[0], chunk, sizeof chunk)) <= 0) {
      close(pipeEnds[0]);
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      throw std::runtime_error("xvfb: the server did not start");
    }
    number.append(chunk, static_cast<std::size_t>(got));
  }
  close(pipeEnds[0]);
  number.pop_back();
  return std::unique_ptr<Xvfb>(new Xvfb(pid, ":" + number));
}

Xvfb::~Xvfb() {
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

void XvfbEnvironment::SetUp() {
  server_ = Xvfb::start();
  setenv("DISPLAY", server_->display().c_str(), 1);
}

void XvfbEnvironment::TearDown() {
  unsetenv("DISPLAY");
  server_.reset();
}

}  // namespace qv::test
