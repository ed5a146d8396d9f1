// A control sited on a real X desktop follows its form's native window: Qt replaces that
// window when the form's flags change after it exists, and the published tree must move to
// the new one instead of dying with the old.
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <QApplication>
#include <QWidget>

#include "control/quorvane_contract.h"
#include "platform/com/activation.h"
#include "platform/qt/control_site.h"
#include "platform/qt/event_loop.h"
#include "platform/winsys/window_system.h"
#include "tests/support/xvfb.h"

namespace qv::qt {
namespace {

using winsys::activeWindowSystem;

TEST(NativeWindow, TheControlFollowsItsFormsReplacedWindow) {
  QWidget form;
  form.setWindowTitle("NativeWindow");
  form.show();
  const auto first = static_cast<winsys::Hwnd>(form.winId());

  ControlSite::Options options;
  options.progId = control::contract::kProgId;
  options.eventIid = control::contract::kQuorvaneEventsIid;
  auto created = ControlSite::create(&form, u"Quorvane1", options);
  ASSERT_TRUE(created.ok()) << created.error().message;
  std::unique_ptr<ControlSite> site = std::move(created).value();
  const winsys::Hwnd host = site->hostWindow();
  ASSERT_GT(host, 0);
  EXPECT_EQ(site->parentWindow(), first);
  EXPECT_EQ(activeWindowSystem().getParent(host), first);

  // Qt takes a form's native window away while it is a child of another widget, and gives
  // it a new one when it is a window again.
  QWidget other;
  form.setParent(&other);
  const bool parked = activeWindowSystem().isWindow(host) &&
                      activeWindowSystem().getParent(host) == site->parentWindow() &&
                      site->parentWindow() != first;
  form.setParent(nullptr);
  form.show();
  const auto second = static_cast<winsys::Hwnd>(form.winId());
  ASSERT_NE(second, first) << "Qt kept the native window; the test shows nothing";

  EXPECT_TRUE(parked) << "while the form had no window the tree was not parked";
  EXPECT_TRUE(activeWindowSystem().isWindow(host)) << "the published tree died with the window";
  EXPECT_EQ(site->parentWindow(), second);
  EXPECT_EQ(activeWindowSystem().getParent(host), second);
  EXPECT_EQ(site->getString(control::contract::quorvane_id::kLocalWindowName), u"Quorvane1");
}

}  // namespace
}  // namespace qv::qt

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  auto server = qv::test::Xvfb::start();
  setenv("DISPLAY", server->display().c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  std::random_device random;
  const std::filesystem::path store =
      std::filesystem::temp_directory_path() / ("qv-qt-x11-" + std::to_string(random()));
  std::filesystem::create_directories(store);
  setenv("QUORVANE_REGISTRY_DIR", store.c_str(), 1);
  std::string error;
  if (qv::com::registerModule(QUORVANE_MODULE_PATH, &error) < 0) {
    fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  int result = 0;
  {
    QApplication application(argc, argv);
    qv::winsys::selectWindowSystem("x11");
    result = RUN_ALL_TESTS();
  }
  std::error_code ignored;
  std::filesystem::remove_all(store, ignored);
  return result;
}
