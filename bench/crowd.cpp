#include "bench/crowd.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "bench/measure.h"
#include "bench/process.h"
#include "bench/raw_x11.h"
#include "platform/base/utf.h"

namespace qv::bench {
namespace {

// The exit status of `quorvane listen` when it cannot open the display.
constexpr int kDisconnected = 6;

std::string firstLine(const std::string& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

void measureCrowd(const std::string& display, int limit) {
  // The bench's own look at the server takes one of its client slots; the count leaves it out.
  auto watcher = RawDisplay::open(display.c_str());
  const std::string folder = ownFolder();
  const std::string prefix = "crowd-" + std::to_string(getpid()) + "-";
  const std::string log = "/tmp/quorvane-bench-crowd-" + std::to_string(getpid()) + ".log";
  std::vector<std::unique_ptr<Running>> running;
  int held = -1;
  while (held < 0) {
    if (static_cast<int>(running.size()) >= limit) {
      printLine("programs_per_display_note: the server took " + std::to_string(limit) +
                " programs and was not asked for more");
      held = limit;
      break;
    }
    const std::string name = prefix + std::to_string(running.size() + 1);
    auto listener = std::make_unique<Running>(
        Command{folder + "/../bin/quorvane", {"listen", "--as", name}, {"DISPLAY=" + display}},
        log);
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (true) {
      if (std::optional<int> status = listener->exited()) {
        require(*status == kDisconnected, "listener " + name + " exited with status " +
                                              std::to_string(*status) + ": " + firstLine(log));
        held = static_cast<int>(running.size());
        break;
      }
      if (watcher->pipelinedFind(base::fromUtf8(name)).box != 0) {
        running.push_back(std::move(listener));
        break;
      }
      require(Clock::now() < deadline, "listener " + name + " did not come up");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // Every one that came up still runs: none was pushed out by those that came after.
  for (std::size_t i = 0; i < running.size(); ++i) {
    require(!running[i]->exited(), "listener " + std::to_string(i + 1) + " ended meanwhile");
  }
  running.clear();
  std::remove(log.c_str());
  printLine("programs_per_display: " + std::to_string(held));
}

}  // namespace qv::bench
