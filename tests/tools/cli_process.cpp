#include "tests/tools/cli_process.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>

namespace qv::test {

using namespace std::chrono_literals;

CliProcess::CliProcess(const std::vector<std::string>& args, const Environment& env) {
  char path[] = "/tmp/quorvane-stderr-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) {
    throw std::runtime_error("cli: cannot make a file for stderr");
  }
  ::close(fd);
  errorPath_ = path;
  // env and sh both exec what follows them, so the child's pid stays quorvane's own.
  std::vector<std::string> argv{"/usr/bin/env"};
  // "-DISPLAY" becomes `-u DISPLAY`, and "A=b" is passed on as it is. Removals have to come before
  // settings in the list, because env stops reading options at its first NAME=VALUE.
  for (const std::string& change : env) {
    if (change.starts_with("-")) {
      argv.insert(argv.end(), {"-u", change.substr(1)});
    } else {
      argv.push_back(change);
    }
  }
  // The program's path arrives as $0 and the arguments as "$@", so sh hands them on without
  // splitting or expanding them.
  argv.insert(argv.end(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>" + errorPath_, QUORVANE_PATH});
  argv.insert(argv.end(), args.begin(), args.end());
  child_ = std::make_unique<ChildProcess>(argv);
}

CliProcess::~CliProcess() {
  // Members are destroyed after this body, so without the reset the file would be unlinked while
  // the ChildProcess still existed.
  child_.reset();
  ::unlink(errorPath_.c_str());
}

std::vector<std::string> CliProcess::errors() const {
  std::ifstream in(errorPath_);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

std::optional<std::string> CliProcess::firstError(std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  for (;;) {
    // Only whole lines count: the writer may be half-way through one.
    std::ifstream in(errorPath_);
    std::string line;
    // getline sets eof when the text ends before a newline. Such a line is left for the next
    // round, which opens the file again and reads from its start.
    if (std::getline(in, line) && !in.eof()) {
      return line;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::nullopt;
    }
    std::this_thread::sleep_for(10ms);
  }
}

Result quorvane(const std::vector<std::string>& args, const Environment& env) {
  CliProcess process(args, env);
  process.closeInput();
  Result result;
  // stdout is drained before the wait, so a child with much to say does not block on a full pipe.
  while (auto line = process.readLine(30s)) {
    result.lines.push_back(*line);
  }
  result.status = process.wait(30s);
  result.errors = process.errors();
  return result;
}

std::string uniqueName(const std::string& stem) {
  static std::mt19937 random{std::random_device{}()};
  return stem + "-" + std::to_string(random() % 1000000);
}

std::string asListed(const std::string& name) {
  static constexpr char kHex[] = "0123456789abcdef";
  auto hex = [](unsigned char byte) {
    return std::string{'\\', 'x', kHex[byte >> 4], kHex[byte & 0xF]};
  };
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    const auto next = i + 1 < name.size() ? static_cast<unsigned char>(name[i + 1]) : 0;
    if (byte == '\\') {
      out += "\\\\";
    } else if (byte == '\n' || byte == '\t' || byte == '\r' || byte == 0x1B) {
      out += byte == '\n' ? "\\n" : byte == '\t' ? "\\t" : byte == '\r' ? "\\r" : "\\e";
    } else if (byte < 0x20 || byte == 0x7F) {
      out += hex(byte);
    } else if (byte == 0xC2 && next >= 0x80 && next < 0xA0) {
      out += hex(byte) + hex(next);
      ++i;
    } else {
      out += name[i];
    }
  }
  return out;
}

std::unique_ptr<CliProcess> listen(const std::string& name, const std::vector<std::string>& extra,
                                   const Environment& env) {
  std::vector<std::string> args{"listen", "--as", name};
  args.insert(args.end(), extra.begin(), extra.end());
  auto listener = std::make_unique<CliProcess>(args, env);
  // By its process and its name as list writes it: its control shows up first under the
  // name it starts with, before the listener names it.
  const std::string escaped = asListed(name);
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    for (const std::string& line : quorvane({"list"}, env).lines) {
      if (line.starts_with(escaped + "\thwnd:") &&
          line.ends_with("\tpid:" + std::to_string(listener->pid()))) {
        return listener;
      }
    }
    std::this_thread::sleep_for(20ms);
  }
  ADD_FAILURE() << "listener " << name << " never showed up";
  return listener;
}

}  // namespace qv::test
