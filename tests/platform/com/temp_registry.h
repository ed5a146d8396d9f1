// A registration store of its own for one test: a fresh folder named by
// QUORVANE_REGISTRY_DIR while the test runs, removed afterwards; and environment variables
// set for one scope.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

class TempRegistry {
 public:
  TempRegistry() {
    std::random_device random;
    dir_ = std::filesystem::temp_directory_path() /
           ("qv-com-test-" + std::to_string(getpid()) + "-" + std::to_string(random()));
    std::filesystem::create_directories(dir_);
    if (const char* old = getenv("QUORVANE_REGISTRY_DIR"))
      previous_ = old;
    setenv("QUORVANE_REGISTRY_DIR", dir_.c_str(), 1);
  }
  ~TempRegistry() {
    if (previous_.empty()) {
      unsetenv("QUORVANE_REGISTRY_DIR");
    } else {
      setenv("QUORVANE_REGISTRY_DIR", previous_.c_str(), 1);
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  TempRegistry(const TempRegistry&) = delete;
  TempRegistry& operator=(const TempRegistry&) = delete;

  std::string path() const { return dir_.string(); }

 private:
  std::filesystem::path dir_;
  std::string previous_;
};

// Sets environment variables for one scope and puts the old values back.
class ScopedEnvironment {
 public:
  ~ScopedEnvironment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        unsetenv(it->first.c_str());
      }
    }
  }
  void set(const char* name, const char* value) {
    const char* old = getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};
