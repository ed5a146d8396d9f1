// Discovery on a real X server, against controls of another process: names at and around
// the limit, and a foreign window whose caption only begins with a control's name.
#include <xcb/xcb.h>
#include <xcb/xcb_icccm.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "control/mod_quorvane.h"
#include "control/quorvane.h"
#include "platform/base/utf.h"
#include "platform/host/form.h"
#include "platform/winsys/x11/x11_desktop.h"
#include "platform/winsys/x11/x11_reply.h"
#include "tests/control/hex_text.h"
#include "tests/control/name_length_suite.h"
#include "tests/support/child_process.h"
#include "tests/support/look_alike_trees.h"
#include "tests/support/xvfb.h"

namespace qv::testing {
namespace {

using winsys::Hwnd;

std::shared_ptr<winsys::WindowSystem> serverDesktop() {
  return winsys::X11Desktop::create(std::getenv("DISPLAY"));
}

template <typename Done>
bool within(std::chrono::milliseconds limit, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A control in a process of its own (control_peer).
class RemotePeer final : public NamedPeer {
 public:
  explicit RemotePeer(winsys::WindowSystem& desktop)
      : desktop_(desktop), process_({CONTROL_PEER_PATH}) {}
  ~RemotePeer() override {
    process_.closeInput();
    process_.wait();
    // Its windows must be off the server before the next test walks.
    EXPECT_TRUE(within(std::chrono::seconds(10), [&] { return !desktop_.isWindow(box_); }));
  }
  Hwnd rename(const std::u16string& name) override {
    process_.writeLine("name " + toHex(base::toUtf8(name)));
    const auto line = process_.readLine();
    box_ = line && line->rfind("NAMED ", 0) == 0 ? std::stoi(line->substr(6)) : 0;
    return box_;
  }
  std::optional<std::u16string> nextText() override {
    const auto line = process_.readLine();
    if (!line || line->rfind("TEXT ", 0) != 0) {
      return std::nullopt;
    }
    return base::fromUtf8(fromHex(line->substr(5)));
  }

 private:
  winsys::WindowSystem& desktop_;
  test::ChildProcess process_;
  Hwnd box_ = 0;
};

INSTANTIATE_TEST_SUITE_P(X11, NameLengths,
                         ::testing::Combine(::testing::Values(NamesDesktop{
                                                "X11", serverDesktop,
                                                [](winsys::WindowSystem& desktop) {
                                                  return std::unique_ptr<NamedPeer>(
                                                      std::make_unique<RemotePeer>(desktop));
                                                }}),
                                            ::testing::ValuesIn(nameCases())),
                         nameLengthCaseName);

// Another X client, speaking raw xcb: it builds windows of the published shape and never
// answers a set-text.
class RawClient {
 public:
  RawClient() : connection_(xcb_connect(std::getenv("DISPLAY"), nullptr)) {
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
  }
  ~RawClient() { xcb_disconnect(connection_); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  xcb_window_t root() const { return root_; }

  xcb_window_t window(xcb_window_t parent, const std::string& className) {
    const xcb_window_t id = xcb_generate_id(connection_);
    xcb_create_window(connection_, 0, id, parent, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    const std::string wmClass = std::string("impostor") + '\0' + className + '\0';
    xcb_icccm_set_wm_class(connection_, id, static_cast<uint32_t>(wmClass.size()), wmClass.data());
    return id;
  }
  // Sets the caption property `name` to the given bytes, NULs and all.
  void caption(xcb_window_t window, const std::string& name, xcb_atom_t type,
               const std::string& bytes) {
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, atom(name), type, 8,
                        static_cast<uint32_t>(bytes.size()), bytes.data());
  }
  xcb_atom_t atom(const std::string& name) {
    auto reply = winsys::x11::reply(
        xcb_intern_atom_reply, connection_,
        xcb_intern_atom(connection_, 0, static_cast<uint16_t>(name.size()), name.data()));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  }
  void destroy(xcb_window_t window) { xcb_destroy_window(connection_, window); }
  // Everything sent so far has reached the server.
  void sync() {
    winsys::x11::reply(xcb_get_input_focus_reply, connection_, xcb_get_input_focus(connection_));
  }

 private:
  xcb_connection_t* connection_;
  xcb_window_t root_ = 0;
};

struct ImpostorCase {
  std::string name;
  std::string caption;  // the impostor's inner-frame caption, bytes as set
  bool netWmName;       // _NET_WM_NAME (UTF8_STRING); otherwise WM_NAME (STRING) only
};

void PrintTo(const ImpostorCase& c, std::ostream* out) {
  *out << c.name;
}

// A real control "SINK" in another process and, above it, a foreign tree of the published
// shape whose inner frame's caption starts with "SINK" and goes on past a NUL.
class ImpostorAbove : public ::testing::TestWithParam<ImpostorCase> {
 protected:
  void SetUp() override {
    desktop_ = serverDesktop();
    previous_ = winsys::installWindowSystem(desktop_);
    sink_ = std::make_unique<RemotePeer>(*desktop_);
    sinkBox_ = sink_->rename(u"SINK");
    ASSERT_GT(sinkBox_, 0);

    // Created after the real control, so on top of the Z order and walked first.
    top_ = raw_.window(raw_.root(), "ThunderRT6FormDC");
    const xcb_window_t host = raw_.window(top_, "ThunderRT6UserControlDC");
    const xcb_window_t outer = raw_.window(host, "ThunderRT6Frame");
    raw_.caption(outer, "_NET_WM_NAME", raw_.atom("UTF8_STRING"), "QuorvaneStaticFrame");
    const xcb_window_t inner = raw_.window(outer, "ThunderRT6Frame");
    const ImpostorCase& c = GetParam();
    if (c.netWmName) {
      raw_.caption(inner, "_NET_WM_NAME", raw_.atom("UTF8_STRING"), c.caption);
    } else {
      raw_.caption(inner, "WM_NAME", XCB_ATOM_STRING, c.caption);
    }
    impostorBox_ = static_cast<Hwnd>(raw_.window(inner, "ThunderRT6TextBox"));
    raw_.sync();

    form_ = std::make_unique<host::Form>(u"Senders");
    sender_ = &form_->add<control::Quorvane>(u"Sender");
  }
  void TearDown() override {
    form_.reset();
    raw_.destroy(top_);
    raw_.sync();
    sink_.reset();
    winsys::installWindowSystem(previous_);
  }

  std::shared_ptr<winsys::WindowSystem> desktop_, previous_;
  RawClient raw_;
  std::unique_ptr<RemotePeer> sink_;
  Hwnd sinkBox_ = 0, impostorBox_ = 0;
  xcb_window_t top_ = 0;
  std::unique_ptr<host::Form> form_;
  control::Quorvane* sender_ = nullptr;
};

TEST_P(ImpostorAbove, ASendByNameReachesTheControlOfThatWholeName) {
  const std::u16string whole = base::fromUtf8(GetParam().caption);

  // Both trees are seen, the impostor first, under its whole caption.
  const auto listed = sender_->QVControls();
  long impostorAt = 0, sinkAt = 0;
  for (long i = 1; i <= listed->count(); ++i) {
    if (listed->item(i)->Hwnd() == impostorBox_) {
      impostorAt = i;
      EXPECT_EQ(listed->item(i)->WindowName(), whole);
    }
    if (listed->item(i)->Hwnd() == sinkBox_) {
      sinkAt = i;
      EXPECT_EQ(listed->item(i)->WindowName(), u"SINK");
    }
  }
  ASSERT_GT(impostorAt, 0);
  ASSERT_GT(sinkAt, impostorAt);

  sender_->TargetWindowName(u"SINK");
  EXPECT_TRUE(sender_->SendCmdString(u"meant for SINK"));
  ASSERT_EQ(sender_->LastSendStatus(), control::SendStatus::Delivered);
  EXPECT_EQ(sink_->nextText(), std::optional<std::u16string>(u"meant for SINK"));

  // The impostor's caption is a name like any other, answered by itself whole.
  EXPECT_EQ(control::modQuorvane::FindTargetBox(whole, sender_->exclusionList()), impostorBox_);
}

INSTANTIATE_TEST_SUITE_P(
    Captions, ImpostorAbove,
    ::testing::Values(ImpostorCase{"NetWmNameWithNulInside", std::string("SINK\0junk", 9), true},
                      ImpostorCase{"WmNameWithNulInside", std::string("SINK\0junk", 9), false},
                      ImpostorCase{"NetWmNameWithTrailingNul", std::string("SINK\0", 5), true}),
    [](const ::testing::TestParamInfo<ImpostorCase>& info) { return info.param.name; });

// Shortens the walk's bound while it lives, so that look-alike trees a test makes in a moment
// outlast it many times over.
class ShortWalkBound {
 public:
  explicit ShortWalkBound(std::chrono::milliseconds bound) {
    setenv("QUORVANE_WALK_TIMEOUT_MS", std::to_string(bound.count()).c_str(), 1);
  }
  ~ShortWalkBound() { unsetenv("QUORVANE_WALK_TIMEOUT_MS"); }
  ShortWalkBound(const ShortWalkBound&) = delete;
  ShortWalkBound& operator=(const ShortWalkBound&) = delete;
};

struct CrowdCase {
  const char* name;
  test::LookAlikes shape;
};

void PrintTo(const CrowdCase& c, std::ostream* out) {
  *out << c.name;
}

// A real control "SINK" in another process and, above it, look-alike trees that a hostile
// client publishes: deep ones, whose subtrees take many rounds of reads, or one level so wide
// that the bound runs out in the middle of a round.
class LookAlikesAbove : public ::testing::TestWithParam<CrowdCase> {
 protected:
  void SetUp() override {
    desktop_ = serverDesktop();
    previous_ = winsys::installWindowSystem(desktop_);
    sink_ = std::make_unique<RemotePeer>(*desktop_);
    sinkBox_ = sink_->rename(u"SINK");
    ASSERT_GT(sinkBox_, 0);
    crowd_ = xcb_connect(std::getenv("DISPLAY"), nullptr);
    test::publishLookAlikes(crowd_, GetParam().shape);
    form_ = std::make_unique<host::Form>(u"Senders");
    sender_ = &form_->add<control::Quorvane>(u"Sender");
    sender_->TargetWindowName(u"SINK");
  }
  void TearDown() override {
    form_.reset();
    xcb_disconnect(crowd_);
    sink_.reset();
    winsys::installWindowSystem(previous_);
  }

  std::shared_ptr<winsys::WindowSystem> desktop_, previous_;
  std::unique_ptr<RemotePeer> sink_;
  Hwnd sinkBox_ = 0;
  xcb_connection_t* crowd_ = nullptr;
  std::unique_ptr<host::Form> form_;
  control::Quorvane* sender_ = nullptr;
};

TEST_P(LookAlikesAbove, ASearchThatOutrunsItsBoundSendsNothingAndSaysSo) {
  {
    ShortWalkBound bound(std::chrono::milliseconds(30));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(sender_->SendCmdString(u"cut short"));
    EXPECT_EQ(sender_->LastSendStatus(), control::SendStatus::TimedOut);
    EXPECT_TRUE(control::modQuorvane::LastWalkCutShort());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));

    const auto listed = sender_->QVControls();
    EXPECT_TRUE(control::modQuorvane::LastWalkCutShort()) << "a listing tells it is incomplete";
    for (long i = 1; i <= listed->count(); ++i) {
      EXPECT_NE(listed->item(i)->Hwnd(), sinkBox_) << "the sink lies below the look-alikes";
    }
  }
  // Within the send's own bound the same display is searched to its end.
  EXPECT_TRUE(sender_->SendCmdString(u"found in time"));
  EXPECT_EQ(sender_->LastSendStatus(), control::SendStatus::Delivered);
  EXPECT_FALSE(control::modQuorvane::LastWalkCutShort());
  EXPECT_EQ(sink_->nextText(), std::optional<std::u16string>(u"found in time"))
      << "the text of the search cut short never arrived";
}

INSTANTIATE_TEST_SUITE_P(Crowds, LookAlikesAbove,
                         ::testing::Values(CrowdCase{"DeepTrees", {4, 100, 100}},
                                           CrowdCase{"OneWideLevel", {1, 40000, 1}}),
                         [](const ::testing::TestParamInfo<CrowdCase>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace qv::testing
