// The control's published tree, its names and exclusion entry, its size and visibility, and
// the list of other instances.
#include <gmock/gmock.h>

#include <future>
#include <thread>

#include "control/quorvane.h"
#include "tests/control/desktop_fixture.h"

namespace qv::testing {
namespace {

using control::Quorvane;

class ControlCore : public DesktopTest {};

// Walks down by first child from the control-host window: outer frame, inner frame, text box. The
// outer caption is a fixed marker, while the inner one carries the control's name.
TEST_F(ControlCore, PublishesOneWindowPerLevelWithTheNameOnTheInnerFrame) {
  host::Form form(u"Form1");
  Quorvane& q = form.add<Quorvane>(u"Quorvane1");

  const Hwnd hostWindow = q.Hwnd();
  EXPECT_EQ(desktop().getParent(hostWindow), form.hWnd());
  EXPECT_EQ(desktop().getClassName(hostWindow), "ThunderRT6UserControlDC");

  const Hwnd outer = desktop().getWindow(hostWindow, winsys::GW_CHILD);
  const Hwnd inner = desktop().getWindow(outer, winsys::GW_CHILD);
  const Hwnd box = desktop().getWindow(inner, winsys::GW_CHILD);
  EXPECT_EQ(desktop().getClassName(outer), "ThunderRT6Frame");
  EXPECT_EQ(desktop().getWindowText(outer), "QuorvaneStaticFrame");
  EXPECT_EQ(desktop().getClassName(inner), "ThunderRT6Frame");
  EXPECT_EQ(desktop().getWindowText(inner), "Quorvane1");
  EXPECT_EQ(desktop().getClassName(box), "ThunderRT6TextBox");
  EXPECT_EQ(box, q.boxHwnd());

  // Exactly three windows under the control-host window: nothing else may stand in front.
  static int descendants;
  // Static so that the callback can count without a capture; reset here because a repeated run in
  // the same process would otherwise start at 3. The callback returns 1 to keep the enumeration
  // going.
  descendants = 0;
  desktop().enumChildWindows(
      hostWindow, [](Hwnd, int32_t) { return ++descendants, int32_t{1}; }, 0);
  EXPECT_EQ(descendants, 3);
}

TEST_F(ControlCore, CaptionAndExclusionEntryFollowTheName) {
  host::Form form(u"Form1");
  Quorvane& q = form.add<Quorvane>(u"Quorvane1");
  // Marks where this test's own notifications start, so that any recorded while the control was
  // added are left out.
  const auto before = form.propertyChanges().size();

  // Includes an empty name and one of 70 characters, since both are stored and published
  // unchanged; the limit applies to searches. No name equals the one before it, so each assignment
  // is a real change.
  for (const std::u16string& name : {std::u16string(u"Renamed"), std::u16string(),
                                     std::u16string(70, u'x'), std::u16string(u"Renamed")}) {
    q.LocalWindowName(name);
    EXPECT_EQ(q.LocalWindowName(), name);
    EXPECT_EQ(q.targetFrameCaption(), name);
    const auto& entries = *q.exclusionList();
    ASSERT_EQ(entries.count(), 1);
    // The key is "K" followed by the host window's handle in decimal, so a handle of 12 gives
    // "K12". It doesn't depend on the name, which is why a rename leaves one entry and not two.
    EXPECT_EQ(entries.keyAt(1), u"K" + host::fromUtf8(std::to_string(q.Hwnd())));
    EXPECT_EQ(entries.item(1)->WindowName(), name);
    EXPECT_EQ(entries.item(1)->ParentHwnd(), q.Hwnd());
    EXPECT_EQ(entries.item(1)->Hwnd(), 0);
  }
  q.TargetWindowName(u"Elsewhere");

  std::vector<std::u16string> changes(form.propertyChanges().begin() + before,
                                      form.propertyChanges().end());
  // Four assignments in the loop and the new target make five notifications, in order, each
  // prefixed with the control's display name.
  EXPECT_EQ(changes,
            (std::vector<std::u16string>{u"Quorvane1.LocalWindowName", u"Quorvane1.LocalWindowName",
                                         u"Quorvane1.LocalWindowName", u"Quorvane1.LocalWindowName",
                                         u"Quorvane1.TargetWindowName"}));
  EXPECT_EQ(q.TargetWindowName(), u"Elsewhere");
}

TEST_F(ControlCore, NamesOutsideOneTo64CharactersAreFoundByNoNamedSearch) {
  host::Form form(u"Form1");
  Quorvane& seeker = form.add<Quorvane>(u"Seeker");
  Quorvane& hidden = form.add<Quorvane>(u"Hidden");
  for (const std::u16string& name : {std::u16string(65, u'n'), std::u16string()}) {
    hidden.LocalWindowName(name);
    // An empty target would search for the empty name, which does match unnamed controls, so that
    // round aims at "x" instead.
    seeker.TargetWindowName(name.empty() ? u"x" : name);
    EXPECT_FALSE(seeker.SendCmdString(u"hello"));
  }
}

TEST_F(ControlCore, QVControlsListsEveryOtherInstanceAcrossFormsAndThreads) {
  host::Form form(u"Form1");
  Quorvane& first = form.add<Quorvane>(u"Quorvane1");
  Quorvane& second = form.add<Quorvane>(u"Quorvane2");

  // Two signals keep the threads in step: elsewhereBox tells this thread that the remote control
  // exists, and done keeps the remote form alive until the list has been read.
  std::promise<int32_t> elsewhereBox;
  std::promise<void> done;
  std::thread other([&] {
    host::Form remote(u"Remote");
    Quorvane& q = remote.add<Quorvane>(u"Remote1");
    elsewhereBox.set_value(q.boxHwnd());
    done.get_future().wait();
  });
  const int32_t remoteBox = elsewhereBox.get_future().get();

  const auto peers = first.QVControls();
  std::vector<int32_t> boxes;
  for (const auto& peer : *peers) {
    boxes.push_back(peer->Hwnd());
    EXPECT_NE(peer->ParentHwnd(), first.Hwnd());
  }
  // Order is left open, because the test relies on no particular sequence between windows of
  // different forms and threads.
  EXPECT_THAT(boxes, ::testing::UnorderedElementsAre(second.boxHwnd(), remoteBox));
  EXPECT_FALSE(peers->contains(u"Temp"));

  // Must come before the join: the other thread waits for it, and joining first would never
  // return.
  done.set_value();
  other.join();
}

TEST_F(ControlCore, QVControlsReadDuringARunningWalkIsEmpty) {
  host::Form form(u"Form1");
  Quorvane& first = form.add<Quorvane>(u"Quorvane1");
  form.add<Quorvane>(u"Quorvane2");
  // Starts at -1 so that an observer that never ran can't pass for an empty list.
  long during = -1;
  desktop().setQueryObserver([&](Hwnd) {
    desktop().setQueryObserver({});
    during = first.QVControls()->count();
  });
  // The outer walk still finds Quorvane2, so the nested read neither disturbs it nor shares its
  // result.
  EXPECT_EQ(first.QVControls()->count(), 1);
  EXPECT_EQ(during, 0);
}

TEST_F(ControlCore, TakesTheIconsSizeAndHidesItselfOnlyAtRunTime) {
  host::Form running(u"Form1");
  Quorvane& q = running.add<Quorvane>(u"Quorvane1");
  EXPECT_EQ(q.width(), 480);
  EXPECT_EQ(q.height(), 480);
  EXPECT_EQ(q.icon().left(), 0);
  EXPECT_EQ(q.icon().top(), 0);
  EXPECT_FALSE(running.visible(u"Quorvane1"));

  host::Form designer(u"Form2");
  // Set before the control is added, so that it already meets design mode when it decides whether
  // to hide.
  designer.setDesignMode(true);
  designer.add<Quorvane>(u"Quorvane1");
  EXPECT_TRUE(designer.visible(u"Quorvane1"));
}

// Makes the hosting calls by hand, without a form, so that termination can be checked while the
// object itself is still alive. The handles are read beforehand because they are needed afterwards
// to ask the desktop about the windows.
TEST_F(ControlCore, TerminateReleasesTheExclusionListAndTheWindows) {
  Quorvane q;
  q.hostInitialize();
  q.hostInitNew();
  const Hwnd hostWindow = q.Hwnd();
  const Hwnd box = q.boxHwnd();
  ASSERT_NE(q.exclusionList(), nullptr);

  q.hostTerminate();
  EXPECT_EQ(q.exclusionList(), nullptr);
  EXPECT_FALSE(desktop().isWindow(hostWindow));
  EXPECT_FALSE(desktop().isWindow(box));
}

}  // namespace
}  // namespace qv::testing
