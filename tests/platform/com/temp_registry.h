// A registration store of its own for one test: a fresh folder named by
// QUORVANE_REGISTRY_DIR while the test runs, removed afterwards.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <random>
#include <string>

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
