// A private X server for tests: Xvfb on a display number of its own choosing (-displayfd),
// so parallel runs never collide, stopped when the object goes away. With
// QUORVANE_TEST_X_SERVER=xwayland it is the XWayland server of a headless weston instead, the
// X server of a Wayland desktop.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace qv::test {

class Xvfb {
 public:
  // Throws std::runtime_error when Xvfb cannot be started or does not come up in time.
  static std::unique_ptr<Xvfb> start();
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  // ":<n>", ready for connections.
  const std::string& display() const { return display_; }

 private:
  Xvfb(pid_t pid, std::string display, std::string runtime = {})
      : pid_(pid), display_(std::move(display)), runtime_(std::move(runtime)) {}
  static std::unique_ptr<Xvfb> startXwayland();

  pid_t pid_;
  std::string display_;
  std::string runtime_;  // the compositor's runtime folder, removed with it
};

// One Xvfb for a whole test program, with DISPLAY pointing at it while the tests run.
// Register it from main or with ::testing::AddGlobalTestEnvironment.
class XvfbEnvironment : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;

 private:
  std::unique_ptr<Xvfb> server_;
};

}  // namespace qv::test
