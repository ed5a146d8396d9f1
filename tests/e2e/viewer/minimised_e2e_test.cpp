// Solodoc under a real window manager, the only place a window can be minimised and where the
// viewer's form lives inside a frame the manager made rather than under the root.
#include <gtest/gtest.h>
#include <fstream>

#include "tests/e2e/support/desktop_session.h"
#include "tests/e2e/support/window_manager.h"
#include "tests/e2e/viewer/viewer_windows.h"
#include "tests/support/child_process.h"

namespace qv::e2e {
namespace {

namespace fs = std::filesystem;

// The structure events of one window, read from outside by xev until the window is destroyed.
class StructureWatch {
 public:
  explicit StructureWatch(const std::string& window)
      : window_(window),
        xev_({"/bin/sh", "-c", "exec xev -id \"$1\" -event structure -event property", "sh",
              window}) {}

  // xev listens once a property set after it started comes back to it as an event; until
  // then the change goes unseen, so it is made again until one is seen.
  bool listening() {
    const std::string echo = std::string("(") + kProbe + ")";
    return waitFor([&] {
      if (run({"xprop", "-id", window_, "-f", kProbe, "8s", "-set", kProbe, "1"}).status != 0) {
        return false;
      }
      while (const auto line = xev_.readLine(100ms)) {
        if (line->find(echo) != std::string::npos) {
          return true;
        }
      }
      return false;
    });
  }

  struct Seen {
    std::vector<std::string> events;  // by name, in order
    bool destroyed = false;
  };

  // The events that came before the window's end, and whether the end came in time.
  Seen untilDestroyed() {
    Seen seen;
    while (const auto line = xev_.readLine(15s)) {
      // Each event starts an unindented line with its name; its details follow indented.
      if (line->empty() || line->front() == ' ') {
        continue;
      }
      const std::string name = line->substr(0, line->find(' '));
      if (name == "DestroyNotify") {
        seen.destroyed = true;
        break;
      }
      seen.events.push_back(name);
    }
    return seen;
  }

 private:
  static constexpr const char* kProbe = "_QV_E2E_WATCH_PROBE";
  std::string window_;
  test::ChildProcess xev_;
};

class MinimisedViewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session_ = std::make_unique<DesktopSession>();
    manager_ = WindowManager::start(*session_);
  }

  // The programs of the test are gone by now; the manager leaves before its display does.
  void TearDown() override {
    if (manager_) {
      EXPECT_TRUE(manager_->stop()) << "the window manager did not end";
      EXPECT_FALSE(manager_->running());
    }
    manager_.reset();
    session_.reset();
  }

  DesktopSession& session() { return *session_; }

  std::string file(const std::string& name, const std::string& text) {
    return scratchFile(session(), name, text);
  }

  std::optional<std::string> form(const Program& viewer) { return viewerForm(session(), viewer); }

  bool showsFile(const std::string& window, const std::string& path) {
    return session().mapState(window) == "IsViewable" &&
           session().caption(window).rfind("Loaded: " + path + " at ", 0) == 0;
  }

  std::unique_ptr<DesktopSession> session_;
  std::unique_ptr<WindowManager> manager_;
};

TEST_F(MinimisedViewerTest, HandOverRestoresTheMinimisedFirstCopy) {
  const std::string first = file("first.txt", "first");
  const std::string second = file("second one.txt", "second");

  auto viewer = session().start("Solodoc");
  ASSERT_TRUE(session().chooseFile(viewer->pid(), first));
  std::optional<std::string> window;
  ASSERT_TRUE(waitFor([&] { return (window = form(*viewer)) && showsFile(*window, first); }));
  // The peer has to find this form inside the manager's frame, not as a child of the root.
  ASSERT_TRUE(waitFor([&] { return session().wmState(*window) == "Normal"; }));
  const std::string frame = session().parent(*window);
  ASSERT_FALSE(frame.empty());
  ASSERT_NE(frame, session().root()) << "the manager did not put the form in a frame";

  ASSERT_EQ(run({"xdotool", "windowminimize", *window}).status, 0);
  ASSERT_TRUE(waitFor([&] {
    return session().wmState(*window) == "Iconic" && session().mapState(*window) == "IsUnMapped";
  })) << "the form was not minimised: "
      << session().wmState(*window);
  EXPECT_TRUE(session().viewableWindows(viewer->pid()).empty());

  auto later = session().start("Solodoc");
  ASSERT_TRUE(session().waitForDialog(later->pid()));
  const auto laterForm = form(*later);
  ASSERT_TRUE(laterForm);
  StructureWatch watch(*laterForm);
  ASSERT_TRUE(watch.listening());
  EXPECT_EQ(session().mapState(*laterForm), "IsUnMapped");
  ASSERT_TRUE(session().chooseFile(later->pid(), second));
  EXPECT_EQ(later->wait(), 0);

  // A form that was shown, however briefly, was mapped or taken into a frame before its end.
  const StructureWatch::Seen seen = watch.untilDestroyed();
  EXPECT_TRUE(seen.destroyed) << "the second copy's form outlived the second copy";
  for (const std::string& event : seen.events) {
    EXPECT_NE(event, "MapNotify") << "the second copy showed its form";
    EXPECT_NE(event, "ReparentNotify") << "the manager framed the second copy's form";
  }

  EXPECT_TRUE(waitFor([&] {
    return showsFile(*window, second) && session().wmState(*window) == "Normal";
  })) << session().caption(*window)
      << " is " << session().mapState(*window) << " and " << session().wmState(*window);
  EXPECT_EQ(form(*viewer), window);
  EXPECT_EQ(session().viewableWindows(viewer->pid()).size(), 1u)
      << "the form is not the only window it shows";
  EXPECT_TRUE(viewer->alive());
  EXPECT_TRUE(manager_->running());
}

}  // namespace
}  // namespace qv::e2e
