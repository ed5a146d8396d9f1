// Peer discovery over hand-made window trees: which trees a walk accepts, in which order,
// what it passes over, and how it behaves when the desktop changes under it.
#include <deque>
#include <functional>

#include "control/mod_quorvane.h"
#include "control/quorvane.h"
#include "platform/host/host_error.h"
#include "tests/control/desktop_fixture.h"
#include "tests/control/name_length_suite.h"

namespace qv::testing {
namespace {

using control::WindowIDCollection;
using control::modQuorvane::CollectInstances;
using control::modQuorvane::DescribeWindow;
using control::modQuorvane::FindTargetBox;

// Builds the list of control hosts a search must pass over. Each record carries only its
// ParentHwnd, so callers hand in tree.host and not tree.box. The key is "K" and the handle in
// decimal, so host 12 gets "K12" and different hosts get different keys. An empty argument gives
// an empty list, which excludes nothing.
std::shared_ptr<WindowIDCollection> excluding(std::initializer_list<Hwnd> hosts) {
  auto list = std::make_shared<WindowIDCollection>();
  for (Hwnd host : hosts) {
    auto entry = std::make_shared<control::clsWindowID>();
    control::SetParentHwnd(*entry, host);
    list->add(entry, u"K" + host::fromUtf8(std::to_string(host)));
  }
  return list;
}

// One tree, bent in one way, searched under one name.
struct FindCase {
  const char* what;
  // Takes the running test, because the desktop it publishes on does not exist yet when the table
  // is written. It must return the tree whose box is the expected answer.
  std::function<DesktopTest::Tree(DesktopTest&)> make;
  std::u16string search;
  // When false, the search must answer 0, even if the tree still has a box.
  bool found;
};

// googletest finds this by argument-dependent lookup and shows the description instead of the
// bytes of the struct.
void PrintTo(const FindCase& c, std::ostream* out) {
  *out << c.what;
}

class FindByName : public DesktopTest, public ::testing::WithParamInterface<FindCase> {};

TEST_P(FindByName, AcceptsOnlyTheShapeAndNameItLooksFor) {
  const FindCase& c = GetParam();
  const Tree tree = c.make(*this);
  EXPECT_EQ(FindTargetBox(c.search, excluding({})), c.found ? tree.box : 0) << c.what;
}

const std::string k64(64, 'n');
const std::string k65(65, 'n');
// 33 two-byte letters: 33 characters, 66 bytes for the window system.
std::string wideName() {
  // A limit counted in bytes would turn this name away, since 66 is over 64. Counted in
  // characters, 33 is well within it.
  std::string s;
  for (int i = 0; i < 33; ++i)
    s += "\xC3\xA9";
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, FindByName,
    ::testing::Values(
        FindCase{"exact name", [](DesktopTest& t) { return t.publish("Peer"); }, u"Peer", true},
        FindCase{"letter case differs", [](DesktopTest& t) { return t.publish("Peer"); }, u"peer",
                 false},
        FindCase{"non-ASCII name",
                 [](DesktopTest& t) {
                   // The literal is split before the "e" because a hex escape takes every hex
                   // digit that follows: unsplit, \x9F and e would be read as one escape.
                   return t.publish(
                       "Gr\xC3\xBC\xC3\x9F"
                       "e");
                 },
                 u"Gr\u00FC\u00DFe", true},
        FindCase{"caption of 64 characters", [](DesktopTest& t) { return t.publish(k64); },
                 host::fromUtf8(k64), true},
        FindCase{"caption of 65 characters is not read",
                 [](DesktopTest& t) { return t.publish(k65); }, host::fromUtf8(k65), false},
        FindCase{"65 characters answer to the empty name",
                 [](DesktopTest& t) { return t.publish(k65); }, u"", true},
        FindCase{"33 characters in 66 bytes are 33 long",
                 [](DesktopTest& t) { return t.publish(wideName()); }, host::fromUtf8(wideName()),
                 true},
        FindCase{"the part of a caption before a NUL is not the caption",
                 [](DesktopTest& t) { return t.publish(std::string("Peer\0junk", 9)); }, u"Peer",
                 false},
        FindCase{"a caption with a NUL answers to its whole self",
                 [](DesktopTest& t) { return t.publish(std::string("Peer\0junk", 9)); },
                 std::u16string(u"Peer\0junk", 9), true},
        FindCase{"a trailing NUL belongs to the caption",
                 [](DesktopTest& t) { return t.publish(std::string("Peer\0", 5)); }, u"Peer",
                 false},
        FindCase{"empty caption answers to the empty name",
                 [](DesktopTest& t) { return t.publish(""); }, u"", true},
        FindCase{"empty name finds no named peer", [](DesktopTest& t) { return t.publish("Peer"); },
                 u"", false},
        FindCase{"classes of the design-time prefix",
                 [](DesktopTest& t) { return t.publish("Peer", {.prefix = "Thunder"}); }, u"Peer",
                 true},
        FindCase{"classes of another run time",
                 [](DesktopTest& t) { return t.publish("Peer", {.prefix = "Other"}); }, u"Peer",
                 false},
        FindCase{"another control of the same run time",
                 [](DesktopTest& t) { return t.publish("Peer", {.outerCaption = "Panel"}); },
                 u"Peer", false},
        FindCase{"visible windows take part like hidden ones",
                 [](DesktopTest& t) {
                   auto& self = t;
                   const auto tree = self.publish("Peer");
                   // All five windows are shown, so that no hidden one is left to decide the
                   // result.
                   for (Hwnd w : {tree.top, tree.host, tree.outer, tree.inner, tree.box}) {
                     self.desktop().setHidden(w, false);
                   }
                   return tree;
                 },
                 u"Peer", true},
        FindCase{"a control on an owned pop-up",
                 [](DesktopTest& t) {
                   auto& self = t;
                   // The owner has the class of a form but no children, so it cannot match by
                   // itself. It is there only to make the next tree's top window an owned one.
                   const Hwnd owner = self.desktop().createWindow({"ThunderRT6FormDC", "Owner"});
                   return self.publish("Peer", {.owner = owner});
                 },
                 u"Peer", false},
        FindCase{
            "another child in front of the outer frame",
            [](DesktopTest& t) {
              auto& self = t;
              const auto tree = self.publish("Peer");
              // The newcomer has the right class and caption but no children. A search that tried
              // every child of the host would move on to the real frame and find the box; the
              // expected miss shows that the frame in front decides.
              self.desktop().createWindow({"ThunderRT6Frame", "QuorvaneStaticFrame", tree.host});
              return tree;
            },
            u"Peer", false},
        FindCase{"no text box under the inner frame",
                 [](DesktopTest& t) {
                   auto& self = t;
                   const auto tree = self.publish("Peer");
                   self.desktop().destroyWindow(tree.box);
                   return tree;
                 },
                 u"Peer", false}),
    [](const ::testing::TestParamInfo<FindCase>& info) {
      // The descriptions hold spaces, which test names may not, so cases are named by position.
      // Adding one in the middle renames those after it.
      return "case" + std::to_string(info.index);
    });

class Discovery : public DesktopTest {};

TEST_F(Discovery, FindsTheFirstPeerInWalkOrderAndCollectsEveryPeer) {
  const Tree older = publish("Twin");
  const Tree newer = publish("Twin");  // on top of the Z order, so walked first
  EXPECT_EQ(FindTargetBox(u"Twin", excluding({})), newer.box);

  auto list = excluding({});
  CollectInstances(list);
  ASSERT_EQ(list->count(), 2);
  // Items count from 1, in walk order: the newer twin first, then the older one.
  EXPECT_EQ(list->item(1)->Hwnd(), newer.box);
  EXPECT_EQ(list->item(2)->Hwnd(), older.box);
}

TEST_F(Discovery, ExclusionPassesOverOneControlHostOnly) {
  const Tree self = publish("Twin");
  const Tree other = publish("Twin");
  // Without the exclusion the answer would be other.box, as that tree was published last and is
  // walked first. Excluding its host lets the search go on to the next tree of the same name, and
  // excluding both leaves 0.
  EXPECT_EQ(FindTargetBox(u"Twin", excluding({other.host})), self.box);
  EXPECT_EQ(FindTargetBox(u"Twin", excluding({other.host, self.host})), 0);
  EXPECT_EQ(FindTargetBox(u"Nobody", excluding({})), 0);
}

TEST_F(Discovery, CollectAppendsAfterTheLentEntriesWithKeysAndFields) {
  const Tree self = publish("Me");
  const Tree peer = publish("Peer:1");
  // At 70 characters the caption is over the limit of 64, so this peer is still collected, but
  // under an empty name.
  const Tree unnamed = publish(std::string(70, 'x'));
  auto list = std::make_shared<WindowIDCollection>();
  auto temp = std::make_shared<control::clsWindowID>();
  // The host's handle is all this entry needs to keep the tree "Me" out of the result.
  control::SetParentHwnd(*temp, self.host);
  list->add(temp, u"Temp");

  // The list is both input and output: its entries say what to pass over, and peers found are
  // added behind them. The walk meets unnamed, peer and self in that order, which leaves Temp,
  // unnamed and peer.
  CollectInstances(list);

  ASSERT_EQ(list->count(), 3);
  EXPECT_EQ(list->keyAt(1), u"Temp");
  const auto& first = list->item(2);  // the last published is topmost
  EXPECT_EQ(list->keyAt(2), u"K" + host::fromUtf8(std::to_string(unnamed.box)));
  EXPECT_EQ(first->WindowName(), u"");
  const auto& second = list->item(3);
  EXPECT_EQ(second->Hwnd(), peer.box);
  EXPECT_EQ(second->ParentHwnd(), peer.host);
  // The name comes from the inner frame's caption, while the handle and the class are those of the
  // text box, whose own caption is empty here.
  EXPECT_EQ(second->WindowName(), u"Peer:1");
  EXPECT_EQ(second->Class(), u"ThunderRT6TextBox");
}

TEST_F(Discovery, NestedWalksOnOneThreadAreRefusedWithoutDisturbingTheOuterWalk) {
  publish("Outer");
  const Tree target = publish("Target");
  // The starting values are ones the checks below do not accept, so an observer that did not run
  // would show up as a failure.
  int32_t nestedFind = 0;
  long nestedCount = -1;
  desktop().setQueryObserver([&](Hwnd) {
    // The observer removes itself first, or the queries of the nested calls would set it off
    // again.
    desktop().setQueryObserver({});
    nestedFind = FindTargetBox(u"Outer", excluding({}));
    auto nested = excluding({});
    CollectInstances(nested);
    nestedCount = nested->count();
  });
  EXPECT_EQ(FindTargetBox(u"Target", excluding({})), target.box);
  // A refused search answers -1, which differs from 0 for "not found". A caller must therefore
  // test for a positive handle, not for a nonzero one.
  EXPECT_EQ(nestedFind, -1);
  EXPECT_EQ(nestedCount, 0);

  // The refusals left nothing behind: the next walk runs normally.
  EXPECT_EQ(FindTargetBox(u"Outer", excluding({})) > 0, true);
}

TEST_F(Discovery, AWindowThatVanishesMidWalkIsPassedOver) {
  const Tree survivor = publish("Peer");
  const Tree doomed = publish("Peer");
  // The doomed tree is walked first; its outer frame goes away right after its host is seen.
  desktop().setQueryObserver([&](Hwnd window) {
    if (window == doomed.outer) {
      desktop().setQueryObserver({});
      // Destroying the host takes the outer frame with it, in the middle of the query on that
      // frame. The top window stays behind without its control.
      desktop().destroyWindow(doomed.host);
    }
  });
  // A broken tree must not end the walk: the older peer of the same name is still reached.
  EXPECT_EQ(FindTargetBox(u"Peer", excluding({})), survivor.box);
}

TEST_F(Discovery, DescribeWindowReadsCaptionsOfOneTo64CharactersWhole) {
  // The length is given because a string built from the bare literal would stop at the NUL and
  // hold only "ab".
  const Hwnd withNul = desktop().createWindow({"Cls", std::string("ab\0cd", 5)});
  std::string longest;
  // 64 characters here are 256 bytes of UTF-8 and 128 units of UTF-16, so only a count of whole
  // characters accepts this caption.
  for (int i = 0; i < 64; ++i) {
    longest += "\xF0\x9D\x84\x9E";  // U+1D11E, four bytes
  }
  const Hwnd fourBytes = desktop().createWindow({"Cls", longest});
  const Hwnd longOne = desktop().createWindow({"Cls", std::string(65, 'c')});
  const Hwnd malformed = desktop().createWindow({"Cls", std::string(64, '\xFF')});
  const Hwnd gone = desktop().createWindow({"Cls", "gone"});
  desktop().destroyWindow(gone);

  EXPECT_EQ(DescribeWindow(withNul)->WindowName(), std::u16string(u"ab\0cd", 5));
  EXPECT_EQ(DescribeWindow(withNul)->Class(), u"Cls");
  EXPECT_EQ(DescribeWindow(fourBytes)->WindowName(), host::fromUtf8(longest));
  EXPECT_EQ(DescribeWindow(longOne)->WindowName(), u"");
  // Each byte that is no character reads as one replacement character, and counts as one.
  EXPECT_EQ(DescribeWindow(malformed)->WindowName(), std::u16string(64, u'\uFFFD'));
  // A closed window still gives a record, not a null pointer: it keeps the handle asked for, and
  // the other fields are empty or 0.
  const auto vanished = DescribeWindow(gone);
  EXPECT_EQ(vanished->Hwnd(), gone);
  EXPECT_EQ(vanished->Class(), u"");
  EXPECT_EQ(vanished->ParentHwnd(), 0);
}

// A control of this process, on a form of its own.
class LocalPeer final : public NamedPeer {
 public:
  LocalPeer() : form_(u"Peers"), control_(form_.add<control::Quorvane>(u"Peer")) {
    form_.onEvent([this](const host::ControlEvent& event) {
      if (event.dispid == control::Quorvane::kMessageReceivedId) {
        texts_.push_back(event.args.front());
      }
    });
  }
  Hwnd rename(const std::u16string& name) override {
    control_.LocalWindowName(name);
    return control_.boxHwnd();
  }
  // Does not wait or pump. Sender and control share a thread, so a text has already arrived when
  // the send returns, and an empty queue means that none came.
  std::optional<std::u16string> nextText() override {
    if (texts_.empty()) {
      return std::nullopt;
    }
    std::u16string text = texts_.front();
    texts_.pop_front();
    return text;
  }

 private:
  // Must stay declared before control_, which refers to a control that the form creates during
  // construction.
  host::Form form_;
  control::Quorvane& control_;
  std::deque<std::u16string> texts_;
};

INSTANTIATE_TEST_SUITE_P(
    Memory, NameLengths,
    ::testing::Combine(::testing::Values(NamesDesktop{
                           "Memory", [] { return std::make_shared<winsys::MemoryDesktop>(); },
                           [](winsys::WindowSystem&) -> std::unique_ptr<NamedPeer> {
                             // The desktop argument goes unused, as LocalPeer needs no reference
                             // to it.
                             return std::make_unique<LocalPeer>();
                           }}),
                       ::testing::ValuesIn(nameCases())),
    nameLengthCaseName);

TEST(WindowRecord, SettersRefuseObjectsThatAreNotTheLibrarysOwn) {
  // Implements the record's interface without being a clsWindowID, which is the case the setters
  // must detect.
  struct Impostor final : control::_clsWindowID {
    int32_t ParentHwnd() const override { return 7; }
    std::u16string WindowName() const override { return u"fake"; }
    std::u16string Class() const override { return u"fake"; }
    int32_t Hwnd() const override { return 7; }
  } impostor;
  EXPECT_THROW(control::SetHwnd(impostor, 1), host::HostError);
  EXPECT_THROW(control::SetWindowName(impostor, u"x"), host::HostError);
  EXPECT_EQ(impostor.Hwnd(), 7);

  // The same setters work on the library's own class, so the refusals above come from the object's
  // type and not from the values.
  control::clsWindowID own;
  control::SetHwnd(own, 42);
  control::SetClass(own, u"K");
  EXPECT_EQ(own.Hwnd(), 42);
  EXPECT_EQ(own.Class(), u"K");
}

}  // namespace
}  // namespace qv::testing
