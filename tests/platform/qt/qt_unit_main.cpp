/*
 * Gives Qt test programs their main and the helpers that wait for a condition and count
 * descriptors. The tests run on the memory desktop with the application object alive, and the
 * environment object makes a registration store before them and removes it afterwards.
 */
#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include "platform/com/activation.h"
#include "platform/winsys/window_system.h"
#include "tests/platform/qt/qt_unit_env.h"

namespace qv::test {

bool runEventsUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
  QElapsedTimer clock;
  clock.start();
  while (!condition()) {
    if (clock.elapsed() > deadline.count()) {
      // Asked once more at the deadline, since another thread may have made it true after the
      // check above.
      return condition();
    }
    // A short wake-up bounds each wait, so the condition is polled even when nothing posts.
    QTimer wake;
    wake.setSingleShot(true);
    wake.start(10);
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

int openDescriptorCount() {
  // The listing includes the descriptor the walk itself holds open, so compare two counts rather
  // than reading one alone.
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

}  // namespace qv::test

namespace {

// A fresh store per test program, named by QUORVANE_REGISTRY_DIR while the tests run.
class RegistryEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::random_device random;
    dir_ = std::filesystem::temp_directory_path() /
           ("qv-qt-test-" + std::to_string(getpid()) + "-" + std::to_string(random()));
    std::filesystem::create_directories(dir_);
    setenv("QUORVANE_REGISTRY_DIR", dir_.c_str(), 1);
    std::string error;
    const auto hr = qv::com::registerModule(QUORVANE_MODULE_PATH, &error);
    // Negative results are the failing ones. A fatal failure here keeps GoogleTest from running
    // the tests at all.
    ASSERT_GE(hr, 0) << error;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

 private:
  std::filesystem::path dir_;
};

}  // namespace

int main(int argc, char** argv) {
  // Qt reads this while the application object is built, so it has to be set before that.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::testing::InitGoogleTest(&argc, argv);
  QApplication application(argc, argv);
  qv::winsys::selectWindowSystem("memory");
  ::testing::AddGlobalTestEnvironment(new RegistryEnvironment);
  return RUN_ALL_TESTS();
}
