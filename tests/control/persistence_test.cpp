// Names that default to the container's name for the instance, are saved without their
// defaults, come back from a bag whatever the letter case of its keys, and follow renames.
#include <gmock/gmock.h>

#include "control/quorvane.h"
#include "tests/control/desktop_fixture.h"

namespace qv::testing {
namespace {

using control::Quorvane;

class Persistence : public DesktopTest {};

TEST_F(Persistence, ANewInstanceTakesItsDisplayNameSilently) {
  host::Form form(u"Form1");
  EventLog log;
  log.listen(form);
  Quorvane& q = form.add<Quorvane>(u"Quorvane1");
  EXPECT_EQ(q.LocalWindowName(), u"Quorvane1");
  EXPECT_EQ(q.TargetWindowName(), u"Quorvane1");
  EXPECT_EQ(q.targetFrameCaption(), u"Quorvane1");
  EXPECT_EQ(q.boxText(), u"");
  EXPECT_TRUE(form.propertyChanges().empty());
  EXPECT_TRUE(log.lines.empty());  // clearing the box was not taken for a message
}

TEST_F(Persistence, SavesOnlyWhatDiffersFromTheDisplayName) {
  host::Form form(u"Form1");
  Quorvane& plain = form.add<Quorvane>(u"Quorvane1");
  Quorvane& aimed = form.add<Quorvane>(u"Quorvane2");
  aimed.TargetWindowName(u"Quorvane1");
  EXPECT_EQ(form.save(u"Quorvane1").size(), 0u);
  const host::PropertyBag bag = form.save(u"Quorvane2");
  EXPECT_EQ(bag.size(), 1u);
  EXPECT_EQ(bag.read(u"TargetWindowName", u""), u"Quorvane1");

  // Reloaded under other display names, the defaults follow the new name.
  host::Form reloaded(u"Form2");
  Quorvane& again = reloaded.add<Quorvane>(u"Renamed", &bag);
  EXPECT_EQ(again.TargetWindowName(), u"Quorvane1");
  EXPECT_EQ(again.LocalWindowName(), u"Renamed");
  const host::PropertyBag empty = form.save(u"Quorvane1");
  Quorvane& fresh = reloaded.add<Quorvane>(u"Other", &empty);
  EXPECT_EQ(fresh.LocalWindowName(), u"Other");
  EXPECT_EQ(fresh.TargetWindowName(), u"Other");
  EXPECT_TRUE(reloaded.propertyChanges().empty());
  (void)plain;
}

TEST_F(Persistence, BagKeysMatchInAnyLetterCaseAndAnyStoredNameIsTaken) {
  host::PropertyBag bag;
  bag.write(u"targetwindowname", u"Quorvane2", u"");
  bag.write(u"LOCALWINDOWNAME", std::u16string(80, u'z'), u"x");
  host::Form form(u"Form1");
  Quorvane& q = form.add<Quorvane>(u"Quorvane1", &bag);
  EXPECT_EQ(q.TargetWindowName(), u"Quorvane2");
  EXPECT_EQ(q.LocalWindowName(), std::u16string(80, u'z'));
}

TEST_F(Persistence, ARenameCarriesTheDefaultNameAlongButNotAnExplicitOne) {
  host::Form form(u"Form1");
  Quorvane& following = form.add<Quorvane>(u"Quorvane1");
  Quorvane& explicitly = form.add<Quorvane>(u"Quorvane2");
  explicitly.LocalWindowName(u"Chosen");
  const auto changesBefore = form.propertyChanges().size();

  form.rename(u"Quorvane1", u"Viewer");
  form.rename(u"Quorvane2", u"Console");
  EXPECT_EQ(following.LocalWindowName(), u"Viewer");
  EXPECT_EQ(following.targetFrameCaption(), u"Viewer");
  EXPECT_EQ(following.exclusionList()->item(1)->WindowName(), u"Viewer");
  EXPECT_EQ(following.TargetWindowName(), u"Quorvane1");
  EXPECT_EQ(explicitly.LocalWindowName(), u"Chosen");
  EXPECT_EQ(form.propertyChanges().size(), changesBefore);

  // A second rename still follows, since the name came from the container.
  form.rename(u"Viewer", u"Viewer2");
  EXPECT_EQ(following.LocalWindowName(), u"Viewer2");
}

TEST_F(Persistence, OnlyAnExactDisplayNameChangeReDefaults) {
  host::Form form(u"Form1");
  Quorvane& q = form.add<Quorvane>(u"Quorvane1");
  form.rename(u"Quorvane1", u"Renamed", u"BackColor");
  form.rename(u"Renamed", u"Renamed2", u"displayname");
  EXPECT_EQ(q.LocalWindowName(), u"Quorvane1");
  form.rename(u"Renamed2", u"Renamed3");
  EXPECT_EQ(q.LocalWindowName(), u"Renamed3");
}

}  // namespace
}  // namespace qv::testing
