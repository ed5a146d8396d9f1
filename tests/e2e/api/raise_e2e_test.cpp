// A Qt primary under a real window manager brings its minimised window to the front with the
// focus when a later copy hands over, with the tokens the later copy's launch gave it, and
// tells the later copy's launcher that the launch is done.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "tests/api/hex.h"
#include "tests/e2e/support/desktop_session.h"
#include "tests/e2e/support/window_manager.h"
#include "tests/support/child_process.h"

namespace qv::e2e {
namespace {

using test::fromHex;
using test::toHex;

// A client of the display that hears the startup notification messages sent to the root.
class Launcher {
 public:
  Launcher() : connection_(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(connection_) != 0) {
      throw std::runtime_error("e2e: cannot connect to the test's display");
    }
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &events);
    begin_ = atom("_NET_STARTUP_INFO_BEGIN");
    more_ = atom("_NET_STARTUP_INFO");
    stamp_ = atom("_QV_E2E_TIME");
  }
  ~Launcher() { xcb_disconnect(connection_); }
  Launcher(const Launcher&) = delete;
  Launcher& operator=(const Launcher&) = delete;

  // The server's time now, as a launcher puts it in a startup id: a change's own time.
  std::uint32_t now() {
    const char one = '1';
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, root_, stamp_, XCB_ATOM_STRING, 8, 1,
                        &one);
    xcb_flush(connection_);
    while (xcb_generic_event_t* event = xcb_wait_for_event(connection_)) {
      const std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> owned(event, &std::free);
      if ((event->response_type & 0x7F) == XCB_PROPERTY_NOTIFY) {
        const auto* change = reinterpret_cast<xcb_property_notify_event_t*>(event);
        if (change->atom == stamp_) {
          return change->time;
        }
      }
    }
    throw std::runtime_error("e2e: lost the test's display");
  }

  // The next whole message, up to its NUL; empty when none came in time.
  std::string nextMessage() {
    std::string message;
    bool begun = false;
    const bool whole = waitFor(
        [&] {
          while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            const std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> owned(event,
                                                                                   &std::free);
            if ((event->response_type & 0x7F) != XCB_CLIENT_MESSAGE) {
              continue;
            }
            const auto* piece = reinterpret_cast<xcb_client_message_event_t*>(event);
            if (piece->format != 8 || (piece->type != begin_ && !(begun && piece->type == more_))) {
              continue;
            }
            if (piece->type == begin_) {
              message.clear();
              begun = true;
            }
            const char* bytes = reinterpret_cast<const char*>(piece->data.data8);
            const std::size_t length = strnlen(bytes, 20);
            message.append(bytes, length);
            if (length < 20) {
              return true;
            }
          }
          return false;
        },
        10s);
    return whole ? message : std::string();
  }

 private:
  xcb_atom_t atom(const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection_,
        xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr);
    const xcb_atom_t found = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return found;
  }

  xcb_connection_t* connection_;
  xcb_window_t root_ = 0;
  xcb_atom_t begin_ = 0;
  xcb_atom_t more_ = 0;
  xcb_atom_t stamp_ = 0;
};

// A window id as xprop and xdotool print it (hexadecimal or decimal), as a number.
unsigned long windowNumber(const std::string& text) {
  return std::strtoul(text.c_str(), nullptr, 0);
}

struct RaiseCase {
  const char* name;
  const char* application;  // qt_peer's kind: widgets raises a QWidget, gui a QWindow
  bool startupId;           // whether the later copy was launched with one
};

class RaiseTest : public ::testing::TestWithParam<RaiseCase> {
 protected:
  void SetUp() override {
    session_ = std::make_unique<DesktopSession>();
    manager_ = WindowManager::start(*session_, WindowManager::Kind::Openbox);
  }
  void TearDown() override {
    if (manager_) {
      EXPECT_TRUE(manager_->stop()) << "the window manager did not end";
    }
    manager_.reset();
    session_.reset();
  }

  DesktopSession& session() { return *session_; }

  unsigned long activeWindow() {
    const CommandResult said = run({"xprop", "-root", "_NET_ACTIVE_WINDOW"});
    const std::string line = said.lines.empty() ? std::string() : said.lines.front();
    const auto at = line.find("# ");
    return at == std::string::npos ? 0 : windowNumber(line.substr(at + 2));
  }
  unsigned long focus() {
    const CommandResult said = run({"xdotool", "getwindowfocus"});
    return said.status == 0 && !said.lines.empty() ? windowNumber(said.lines.front()) : 0;
  }

  std::unique_ptr<DesktopSession> session_;
  std::unique_ptr<WindowManager> manager_;
};

TEST_P(RaiseTest, AMinimisedPrimaryComesToTheFrontWithTheFocus) {
  const std::string id = "org.example.Raise" + std::to_string(::getpid());
  test::ChildProcess primary({QT_PEER_PATH, GetParam().application, "single", id, "--raise"});
  ASSERT_EQ(primary.readLine(), "primary");
  std::vector<std::string> found;
  ASSERT_TRUE(waitFor([&] {
    found = session().windows(primary.pid(), "^qt_peer " + id + "$", true);
    return found.size() == 1 && session().wmState(found.front()) == "Normal";
  }));
  const std::string window = found.front();
  ASSERT_EQ(run({"xdotool", "windowminimize", window}).status, 0);
  ASSERT_TRUE(waitFor([&] {
    return session().wmState(window) == "Iconic" && session().mapState(window) == "IsUnMapped";
  })) << session().wmState(window);

  // Another program's window has the focus meanwhile, as the user worked there.
  const Program other({"/bin/sh", "-c", "exec xev -name qv-e2e-other >/dev/null"});
  std::string otherWindow;
  ASSERT_TRUE(waitFor([&] {
    const CommandResult said = run({"xdotool", "search", "--name", "^qv-e2e-other$"});
    if (said.lines.empty() || session().wmState(said.lines.front()) != "Normal") {
      return false;
    }
    otherWindow = said.lines.front();
    return run({"xdotool", "windowactivate", "--sync", otherWindow}).status == 0 &&
           focus() == windowNumber(otherWindow);
  }));

  Launcher launcher;
  std::vector<std::string> later{"/usr/bin/env", "XDG_ACTIVATION_TOKEN=wayland-token"};
  std::string startupId;
  if (GetParam().startupId) {
    startupId =
        "qv-e2e-launch-" + std::to_string(::getpid()) + "_TIME" + std::to_string(launcher.now());
    later.push_back("DESKTOP_STARTUP_ID=" + startupId);
  }
  later.insert(later.end(), {QT_PEER_PATH, GetParam().application, "single", id});
  test::ChildProcess copy(later);
  ASSERT_EQ(copy.readLine(), "secondary");
  copy.writeLine("send " + toHex("show yourself"));
  EXPECT_EQ(copy.readLine(), "status Delivered");
  copy.writeLine("quit");
  EXPECT_EQ(copy.wait(), 0);

  EXPECT_EQ(primary.readLine(), "message " + toHex("show yourself"));
  EXPECT_EQ(primary.readLine(), "raised 1");
  EXPECT_TRUE(waitFor([&] {
    return session().wmState(window) == "Normal" && session().mapState(window) == "IsViewable" &&
           activeWindow() == windowNumber(window) && focus() == windowNumber(window);
  })) << "the window is "
      << session().wmState(window) << " and " << session().mapState(window)
      << "; the active window " << activeWindow() << ", the focus " << focus() << ", not "
      << window;
  if (GetParam().startupId) {
    EXPECT_EQ(launcher.nextMessage(), "remove: ID=" + startupId);
  }
  primary.writeLine("quit");
  EXPECT_EQ(primary.wait(), 0);
}

const RaiseCase kCases[] = {
    // Qt's X11 platform takes the startup id out of a QApplication's environment as it starts;
    // the later copy still sends the one it was launched with.
    {"WidgetLaunchedWithAStartupId", "widgets", true},
    {"WindowLaunchedWithAStartupId", "gui", true},
    // Without a launch time the request goes with the latest time Qt has seen.
    {"WidgetLaunchedWithoutOne", "widgets", false},
};

INSTANTIATE_TEST_SUITE_P(Launches, RaiseTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv::e2e
