#include "tests/support/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"

namespace qv::test {

// weston on no screen at all runs XWayland, which it starts when the first X client comes, and
// says in its log which display that is.
std::unique_ptr<Xvfb> Xvfb::startXwayland() {
  char folder[] = "/tmp/qv-xwayland-XXXXXX";
  // mkdtemp replaces the X's in the array itself, so folder holds the real path from here on.
  if (mkdtemp(folder) == nullptr) {
    throw std::runtime_error("xwayland: cannot make a runtime folder");
  }
  const std::string runtime = folder;
  const std::string log = runtime + "/weston.log";
  pid_t pid = fork();
  if (pid < 0) {
    throw std::runtime_error("xwayland: cannot fork");
  }
  if (pid == 0) {
    int devNull = open("/dev/null", O_RDWR);
    dup2(devNull, 1);
    dup2(devNull, 2);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    const std::string logOption = "--log=" + log;
    execlp("weston", "weston", "--backend=headless-backend.so", "--xwayland", "--socket=qv-test",
           "--idle-time=0", logOption.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  const std::string marker = "xserver listening on display ";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    // Read anew from the start on each pass, as weston goes on writing; until the file exists the
    // text is simply empty.
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (const auto at = text.find(marker); at != std::string::npos) {
      const auto end = text.find_first_of(" \n", at + marker.size());
      // Without a space or newline after it the name may be only half written: ":1" could still
      // become ":10".
      if (end != std::string::npos) {
        std::unique_ptr<Xvfb> server(
            new Xvfb(pid, text.substr(at + marker.size(), end - at - marker.size()), runtime));
        // weston starts XWayland when the first client comes; let that be a client of ours,
        // so the tests' clients meet a server that is up, as on a desktop that runs already.
        const std::string probe = "xdpyinfo -display " + server->display() + " >/dev/null 2>&1";
        while (std::system(probe.c_str()) != 0) {
          if (std::chrono::steady_clock::now() > deadline) {
            // Unwinding destroys server, whose destructor stops weston and removes the folder.
            throw std::runtime_error("xwayland: " + server->display() + " never answered");
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return server;
      }
    }
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  std::filesystem::remove_all(runtime);
  throw std::runtime_error("xwayland: weston gave no X display (is weston installed?)");
}

std::unique_ptr<Xvfb> Xvfb::start() {
  if (const char* server = std::getenv("QUORVANE_TEST_X_SERVER");
      server != nullptr && std::string_view(server) == "xwayland") {
    return startXwayland();
  }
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
  // With the parent's copy closed, a server that dies early ends the read at once instead of at
  // the deadline.
  close(pipeEnds[1]);
  std::string number;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // A read may bring only part of the number, so the newline is what ends it: "99" and a newline
  // give display ":99".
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
  // XWayland is the compositor's child, and outlives it for a moment: the server is gone once
  // that child is.
  std::vector<pid_t> children;
  if (!runtime_.empty()) {
    std::ifstream listed("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) +
                         "/children");
    for (pid_t child = 0; listed >> child;) {
      children.push_back(child);
    }
  }
  kill(pid_, SIGTERM);
  // A server that does not end on its signal (a test stopped it, or it is wedged) must not keep
  // the test program from ending: it has a while, then the kill.
  if (!reapWithin(pid_, std::chrono::seconds(10))) {
    std::fprintf(stderr, "xvfb: the server did not end on SIGTERM within 10 s; killed\n");
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  for (pid_t child : children) {
    for (int i = 0; i < 500 && kill(child, 0) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  if (!runtime_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(runtime_, ignored);
  }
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
