// Builds every C++ sample of docs/*.md, so that no sample can rot: a sample that uses only
// the public headers is compiled and linked against the API's libraries with nothing but the
// public include folder; one that uses the tree's own headers is compiled against the tree.
// Each sample is a whole program; a failure names the page and the line its sample starts at.
//   samples_check SOURCE_DIR FLAGS_FILE WORK_DIR
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Sample {
  std::string page;
  int line = 0;
  std::string code;
};

std::vector<Sample> samplesOf(const fs::path& page) {
  std::vector<Sample> found;
  std::ifstream in(page);
  std::string text;
  int number = 0;
  Sample* open = nullptr;
  while (std::getline(in, text)) {
    ++number;
    if (open == nullptr && text == "```cpp") {
      found.push_back({page.filename().string(), number + 1, {}});
      open = &found.back();
    } else if (open != nullptr && text == "```") {
      open = nullptr;
    } else if (open != nullptr) {
      open->code += text + "\n";
    }
  }
  return found;
}

// The flags file: one "KIND FLAG" per line, KIND one of cxx, public, qt, private.
std::map<std::string, std::vector<std::string>> readFlags(const fs::path& file) {
  std::map<std::string, std::vector<std::string>> flags;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    const auto space = line.find(' ');
    if (space != std::string::npos && space + 1 < line.size()) {
      flags[line.substr(0, space)].push_back(line.substr(space + 1));
    }
  }
  return flags;
}

bool uses(const std::string& code, const std::string& what) {
  return code.find(what) != std::string::npos;
}

pid_t start(const std::vector<std::string>& argv, const fs::path& log) {
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (const std::string& arg : argv) {
      args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    std::freopen(log.c_str(), "w", stdout);
    std::freopen(log.c_str(), "a", stderr);
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: samples_check SOURCE_DIR FLAGS_FILE WORK_DIR\n";
    return 2;
  }
  const fs::path source = argv[1];
  auto flags = readFlags(argv[2]);
  const fs::path work = argv[3];
  // Samples are named by the line they start at; what an earlier run left would linger.
  fs::remove_all(work);
  fs::create_directories(work);

  std::vector<fs::path> pages;
  for (const auto& entry : fs::directory_iterator(source / "docs")) {
    if (entry.path().extension() == ".md") {
      pages.push_back(entry.path());
    }
  }
  std::sort(pages.begin(), pages.end());

  struct Job {
    Sample sample;
    fs::path log;
    pid_t pid;
  };
  std::vector<Job> jobs;
  for (const fs::path& page : pages) {
    for (const Sample& sample : samplesOf(page)) {
      const std::string stem = page.stem().string() + "-" + std::to_string(sample.line);
      const fs::path file = work / (stem + ".cpp");
      std::ofstream(file) << sample.code;
      const bool tree = uses(sample.code, "#include \"");
      const bool qt = uses(sample.code, "#include <Q") || uses(sample.code, "<quorvane/qt/") ||
                      uses(sample.code, "platform/qt/");
      std::vector<std::string> command = {flags["cxx"].at(0), "-std=c++20", "-Wall",
                                          "-Wextra",          "-Werror",    file.string()};
      const auto add = [&](const std::string& kind) {
        command.insert(command.end(), flags[kind].begin(), flags[kind].end());
      };
      if (tree) {
        command.push_back("-fsyntax-only");
        add("private");
      } else {
        command.push_back("-o");
        command.push_back((work / stem).string());
        add("public");
      }
      if (qt) {
        add("qt");
      }
      jobs.push_back({sample, work / (stem + ".log"), start(command, work / (stem + ".log"))});
    }
  }
  if (jobs.empty()) {
    std::cerr << "samples: no ```cpp sample under " << (source / "docs").string() << "\n";
    return 1;
  }
  int failed = 0;
  for (Job& job : jobs) {
    int status = 0;
    waitpid(job.pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      ++failed;
      std::ifstream log(job.log);
      std::cerr << "docs/" << job.sample.page << ":" << job.sample.line
                << ": the sample does not build\n"
                << log.rdbuf() << "\n";
    }
  }
  std::cout << "samples: " << jobs.size() - static_cast<std::size_t>(failed) << " of "
            << jobs.size() << " build\n";
  return failed == 0 ? 0 : 1;
}
