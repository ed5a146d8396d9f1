// The control's walk over trees that another client publishes, read through X11Desktop, whose
// read-ahead asks only for the captions the walk rules compare: every way a caption can be
// written that decides a find, listings in walk order, and callbacks that ask any window's
// caption in the middle of a walk.
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "control/mod_quorvane.h"
#include "platform/base/utf.h"
#include "platform/winsys/x11/x11_desktop.h"
#include "tests/platform/winsys_x11/x11_test_support.h"
#include "tests/support/xvfb.h"

namespace qv::winsys {
namespace {

using testing::RawClient;
using testing::uniqueName;

// How a window's caption is written: each property that is there, with its type.
struct Caption {
  std::optional<std::string> netName;  // _NET_WM_NAME, UTF8_STRING
  std::optional<std::string> wmName;   // WM_NAME
  bool wmNameUtf8 = false;             // WM_NAME typed UTF8_STRING instead of STRING
};

Caption both(const std::string& text) {
  return {text, text, false};
}

// A control's tree as another program publishes it, bent in one way.
struct Shape {
  std::string prefix = "ThunderRT6";
  std::string outerKind = "Frame";
  Caption outer = both("QuorvaneStaticFrame");
  Caption inner;
  // A window above the outer frame under the host, so the frame is not the host's topmost.
  bool coveredOuter = false;
};

// The windows of one published tree.
struct Published {
  xcb_window_t top = 0, host = 0, outer = 0, inner = 0, box = 0;
};

class Publisher {
 public:
  xcb_window_t window(xcb_window_t parent, const std::string& className, const Caption& caption) {
    const xcb_window_t id = raw_.window(parent);
    raw_.property(id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                  std::string("publisher\0", 10) + className + '\0');
    if (caption.netName) {
      raw_.property(id, raw_.atom("_NET_WM_NAME"), raw_.atom("UTF8_STRING"), 8, *caption.netName);
    }
    if (caption.wmName) {
      raw_.property(id, XCB_ATOM_WM_NAME,
                    caption.wmNameUtf8 ? raw_.atom("UTF8_STRING") : xcb_atom_t{XCB_ATOM_STRING}, 8,
                    *caption.wmName);
    }
    return id;
  }

  Published control(const Shape& shape) {
    Published made;
    made.top = window(raw_.root, shape.prefix + "FormDC", both("a form"));
    made.host = window(made.top, shape.prefix + "UserControlDC", {});
    made.outer = window(made.host, shape.prefix + shape.outerKind, shape.outer);
    if (shape.coveredOuter) {
      window(made.host, shape.prefix + "Frame", both("QuorvaneStaticFrame"));
    }
    made.inner = window(made.outer, shape.prefix + "Frame", shape.inner);
    made.box = window(made.inner, shape.prefix + "TextBox", {});
    sync();
    return made;
  }

  // A round trip: the server has everything published so far.
  void sync() { raw_.sync(); }

 private:
  RawClient raw_;
};

class X11WalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop = X11Desktop::create(std::getenv("DISPLAY"));
    previous = installWindowSystem(desktop);
  }
  void TearDown() override { installWindowSystem(previous); }

  std::shared_ptr<WindowSystem> desktop;
  std::shared_ptr<WindowSystem> previous;
  Publisher publisher;
};

int32_t findBox(const std::string& name) {
  return control::modQuorvane::FindTargetBox(base::fromUtf8(name),
                                             std::make_shared<control::WindowIDCollection>());
}

// One tree, and the name a find looks for in it; `name` stands for the test's unique name.
struct FindCase {
  const char* name;
  std::function<Shape(const std::string& name)> shape;
  std::function<std::string(const std::string& name)> search;
  bool found;
};

void PrintTo(const FindCase& c, std::ostream* out) {
  *out << c.name;
}

class FindThroughTheReadAhead : public X11WalkTest,
                                public ::testing::WithParamInterface<FindCase> {};

TEST_P(FindThroughTheReadAhead, FindsTheBoxExactlyWhenTheRulesAcceptTheTree) {
  const FindCase& c = GetParam();
  const std::string name = uniqueName("walk");
  const Published tree = publisher.control(c.shape(name));
  EXPECT_EQ(findBox(c.search(name)), c.found ? static_cast<int32_t>(tree.box) : 0);
}

std::string same(const std::string& name) {
  return name;
}

Shape named(Caption inner) {
  Shape shape;
  shape.inner = std::move(inner);
  return shape;
}

INSTANTIATE_TEST_SUITE_P(
    Captions, FindThroughTheReadAhead,
    ::testing::Values(
        FindCase{"BothNames", [](const std::string& n) { return named(both(n)); }, same, true},
        FindCase{"OnlyNetWmName",
                 [](const std::string& n) {
                   return named({n, std::nullopt, false});
                 },
                 same, true},
        FindCase{"OnlyWmNameLatin1",
                 [](const std::string& n) {
                   return named({std::nullopt, n + "\xE9", false});
                 },
                 [](const std::string& n) { return n + "\xC3\xA9"; }, true},
        FindCase{"OnlyWmNameTypedUtf8",
                 [](const std::string& n) {
                   return named({std::nullopt, n + "\xC3\xA9", true});
                 },
                 [](const std::string& n) { return n + "\xC3\xA9"; }, true},
        FindCase{"NetWmNameOverWmName",
                 [](const std::string& n) {
                   return named({n, n + "-other", false});
                 },
                 [](const std::string& n) { return n + "-other"; }, false},
        FindCase{"StaticCaptionOnlyInWmName",
                 [](const std::string& n) {
                   Shape shape = named(both(n));
                   shape.outer = {std::nullopt, "QuorvaneStaticFrame", false};
                   return shape;
                 },
                 same, true},
        FindCase{"WrongStaticCaption",
                 [](const std::string& n) {
                   Shape shape = named(both(n));
                   shape.outer = both("QuorvaneStaticFrame ");
                   return shape;
                 },
                 same, false},
        FindCase{"HostsTopmostChildIsNoFrame",
                 [](const std::string& n) {
                   Shape shape = named(both(n));
                   shape.outerKind = "TextBox";
                   return shape;
                 },
                 same, false},
        FindCase{"StaticFrameNotTopmost",
                 [](const std::string& n) {
                   Shape shape = named(both(n));
                   shape.coveredOuter = true;
                   return shape;
                 },
                 same, false},
        FindCase{"OlderPrefix",
                 [](const std::string& n) {
                   Shape shape = named(both(n));
                   shape.prefix = "Thunder";
                   return shape;
                 },
                 same, true},
        FindCase{
            "NameOf65Characters",
            [](const std::string& n) { return named(both(n + std::string(65 - n.size(), 'x'))); },
            [](const std::string& n) { return n + std::string(65 - n.size(), 'x'); }, false},
        FindCase{"NulInsideTheName",
                 [](const std::string& n) {
                   return named({n + std::string("\0junk", 5), n, false});
                 },
                 same, false}),
    [](const ::testing::TestParamInfo<FindCase>& info) { return info.param.name; });

TEST_F(X11WalkTest, AListingNamesEveryControlInWalkOrderHoweverItsNameIsWritten) {
  const std::string stem = uniqueName("listed");
  const std::vector<Caption> captions = {
      both(stem + "-a"), {std::nullopt, stem + "-b", false}, {stem + "-c", std::nullopt, false}};
  for (const Caption& caption : captions) {
    publisher.control(named(caption));
  }
  auto found = std::make_shared<control::WindowIDCollection>();
  control::modQuorvane::CollectInstances(found);
  std::vector<std::string> ours;
  for (long i = 1; i <= found->count(); ++i) {
    const std::string name = base::toUtf8(found->item(i)->WindowName());
    if (name.rfind(stem, 0) == 0) {
      ours.push_back(name);
    }
  }
  // The last published lies on top, and a walk goes topmost first.
  EXPECT_EQ(ours, (std::vector<std::string>{stem + "-c", stem + "-b", stem + "-a"}));
}

// What a callback reads in the middle of a walk.
struct Seen {
  std::string className;
  std::string caption;
};
WindowSystem* gWalked = nullptr;
std::vector<Seen>* gSeen = nullptr;
int32_t readEach(Hwnd window, int32_t) {
  gSeen->push_back({gWalked->getClassName(window), gWalked->getWindowText(window)});
  return 1;
}

TEST_F(X11WalkTest, ACallbackReadsAnyWindowsCaptionAsItIsEvenOneTheWalkDoesNotCompare) {
  const std::string name = uniqueName("asked");
  Shape shape = named({std::nullopt, name, false});
  const Published tree = publisher.control(shape);
  // Windows whose captions the walk rules never look at, one on top under three of the
  // control's, which also takes the frames out of the places whose captions a walk compares.
  for (xcb_window_t parent : {tree.box, tree.inner, tree.host}) {
    const std::string caption = "beside " + std::to_string(parent);
    publisher.window(parent, "Other", {std::nullopt, caption, false});
  }
  publisher.sync();
  std::vector<Seen> seen;
  gWalked = desktop.get();
  gSeen = &seen;
  desktop->enumChildWindows(static_cast<Hwnd>(tree.top), readEach, 0);
  std::vector<std::string> captions;
  for (const Seen& window : seen) {
    captions.push_back(window.className + ":" + window.caption);
  }
  // Depth first, each level topmost first, as the walk hands them over.
  EXPECT_EQ(captions, (std::vector<std::string>{
                          "ThunderRT6UserControlDC:",
                          "Other:beside " + std::to_string(tree.host),
                          "ThunderRT6Frame:QuorvaneStaticFrame",
                          "ThunderRT6Frame:" + name,
                          "Other:beside " + std::to_string(tree.inner),
                          "ThunderRT6TextBox:",
                          "Other:beside " + std::to_string(tree.box),
                      }));
}

}  // namespace
}  // namespace qv::winsys
