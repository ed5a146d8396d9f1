/*
 * Drives the control through its site on a form that is never shown and checks what crosses
 * between Qt and COM: properties, calls, events, saved state, errors and teardown. The fixture
 * builds the sites and logs their events into one list, and the tests address the control by the
 * ids of its contract. Two sites in one test reach each other by window name, so a send by one
 * shows up as an event of the other.
 */
#include "platform/qt/control_site.h"

#include <gtest/gtest.h>
#include <QWidget>

#include "control/quorvane_contract.h"
#include "platform/com/hresult.h"
#include "platform/host/host_error.h"
#include "platform/host/intrinsics.h"
#include "platform/winsys/window_system.h"

namespace qv::qt {
namespace {

namespace id = control::contract::quorvane_id;

// The control a site is tested with: the system's own, as its contract names it.
ControlSite::Options quorvaneOptions() {
  ControlSite::Options options;
  options.progId = control::contract::kProgId;
  options.eventIid = control::contract::kQuorvaneEventsIid;
  return options;
}
using winsys::activeWindowSystem;

struct Received {
  qint32 dispid = 0;
  QVariantList args;
};

class ControlSiteTest : public ::testing::Test {
 protected:
  // A failed creation is recorded as a test failure and comes back as null, so callers assert on
  // the pointer before using it.
  std::unique_ptr<ControlSite> site(std::u16string name,
                                    const ControlSite::Options& options = quorvaneOptions()) {
    auto created = ControlSite::create(&form_, std::move(name), options);
    EXPECT_TRUE(created.ok()) << created.error().message;
    if (!created) {
      return nullptr;
    }
    std::unique_ptr<ControlSite> result = std::move(created).value();
    // No receiver object is given, so Qt runs the lambda inside the emitting call and the list is
    // filled by the time a put or call returns. It captures the fixture, which outlives the sites
    // because the tests hold them as locals.
    QObject::connect(result.get(), &ControlSite::eventRaised,
                     [this](qint32 dispid, const QVariantList& args) {
                       received_.push_back({dispid, args});
                     });
    return result;
  }

  QWidget form_;
  // Does not note which site raised an event, so sizes and indexes count across all sites of a
  // test.
  std::vector<Received> received_;
};

TEST_F(ControlSiteTest, NewInstanceTakesItsNameOnTheFormAndHidesUnderTheFormsWindow) {
  auto quorvane = site(u"Quorvane1");
  ASSERT_NE(quorvane, nullptr);
  EXPECT_EQ(quorvane->getString(id::kLocalWindowName), u"Quorvane1");
  EXPECT_EQ(quorvane->getString(id::kTargetWindowName), u"Quorvane1");
  EXPECT_FALSE(quorvane->visible()) << "the control hides itself through the extender";

  const winsys::Hwnd host = quorvane->hostWindow();
  ASSERT_GT(host, 0);
  EXPECT_EQ(quorvane->get(id::kHwnd).toInt(), host);
  EXPECT_EQ(activeWindowSystem().getParent(host), quorvane->parentWindow());
  // Without an X window of its own the form is represented by a top-level of the run time.
  EXPECT_EQ(activeWindowSystem().getClassName(quorvane->parentWindow()),
            std::string(host::kClassPrefix) + "FormDC");
  EXPECT_EQ(activeWindowSystem().getParent(quorvane->parentWindow()), 0);
}

TEST_F(ControlSiteTest, SavedBagIsReadAndSavingStoresOnlyWhatDiffersFromTheName) {
  host::PropertyBag saved;
  // Written in lower case here and read back as TargetWindowName below, so the bag has to match
  // names regardless of case.
  saved.write(u"targetwindowname", u"Peer", u"");
  ControlSite::Options options = quorvaneOptions();
  options.saved = &saved;
  auto quorvane = site(u"Quorvane1", options);
  ASSERT_NE(quorvane, nullptr);
  EXPECT_EQ(quorvane->getString(id::kTargetWindowName), u"Peer");
  EXPECT_EQ(quorvane->getString(id::kLocalWindowName), u"Quorvane1");

  const host::PropertyBag stored = quorvane->save();
  // The target Peer is kept, while the local name equals the site's own name Quorvane1 and is left
  // out.
  EXPECT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored.read(u"TargetWindowName", u""), u"Peer");

  // The local name was never set apart from the site's, so it follows the rename; the target came
  // from the bag and stays.
  quorvane->rename(u"Renamed");
  EXPECT_EQ(quorvane->getString(id::kLocalWindowName), u"Renamed");
  EXPECT_EQ(quorvane->getString(id::kTargetWindowName), u"Peer");
}

TEST_F(ControlSiteTest, EventsArriveAsSignalsBeforeTheCallThatRaisedThemReturns) {
  auto receiver = site(u"Quorvane1");
  auto sender = site(u"Quorvane2");
  ASSERT_NE(receiver, nullptr);
  ASSERT_NE(sender, nullptr);

  receiver->putString(id::kCmdString, u"own text");
  ASSERT_EQ(received_.size(), 1u);
  EXPECT_EQ(received_[0].dispid, control::contract::event_id::kMessageReceived);
  EXPECT_EQ(received_[0].args, QVariantList{QString("own text")});

  // The target is found by the receiver's window name. The list then grows from one entry to two,
  // so a delivered send raises one event in total.
  sender->put(id::kTargetWindowName, QString("Quorvane1"));
  EXPECT_EQ(sender->call(id::kSendCmdString, {QString("across")}), QVariant(true));
  ASSERT_EQ(received_.size(), 2u);
  EXPECT_EQ(received_[1].args, QVariantList{QString("across")});

  // No window carries this name, so the call answers false instead of throwing and the list stays
  // at two.
  sender->put(id::kTargetWindowName, QString("Nobody"));
  EXPECT_EQ(sender->call(id::kSendCmdString, {QString("lost")}), QVariant(false));
  EXPECT_EQ(received_.size(), 2u);
  EXPECT_FALSE(sender->propertyChanges().empty());
}

TEST_F(ControlSiteTest, ObjectsTravelAsDispatchReferences) {
  auto first = site(u"Quorvane1");
  auto second = site(u"Quorvane2");
  ASSERT_NE(first, nullptr);
  const QVariant controls = first->get(id::kQVControls);
  ASSERT_EQ(controls.metaType(), QMetaType::fromType<DispatchRef>());
  EXPECT_NE(controls.value<DispatchRef>().object.get(), nullptr);
}

TEST_F(ControlSiteTest, AFailedCallRaisesAHostErrorThatNamesTheControl) {
  auto quorvane = site(u"Quorvane1");
  ASSERT_NE(quorvane, nullptr);
  try {
    quorvane->get(0x12345);
    FAIL() << "an unknown dispatch id was answered";
  } catch (const host::HostError& error) {
    EXPECT_EQ(error.number(), com::DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(error.description().rfind("qt: Quorvane1: ", 0), 0u) << error.description();
  }
  // A read-only property refuses a write.
  EXPECT_THROW(quorvane->put(id::kHwnd, 5), host::HostError);
}

// What came of a send is on the control's second interface, which the site asks for by its
// identifier; the default interface does not know the member.
TEST_F(ControlSiteTest, AnotherInterfaceOfTheControlIsReadByItsIdentifier) {
  namespace contract = control::contract;
  auto receiver = site(u"Quorvane1");
  auto sender = site(u"Quorvane2");
  ASSERT_NE(receiver, nullptr);
  ASSERT_NE(sender, nullptr);
  // Reads afresh on each call, so it reports on the send made just before it. This form of get
  // takes the interface identifier first, then the member id.
  const auto lastStatus = [&] {
    return static_cast<contract::SendStatus>(
        sender->get(contract::kSendStatusIid, contract::send_status_id::kLastSendStatus).toInt());
  };
  sender->put(id::kTargetWindowName, QString("Nobody"));
  EXPECT_EQ(sender->call(id::kSendCmdString, {QString("lost")}), QVariant(false));
  EXPECT_EQ(lastStatus(), contract::SendStatus::NoTarget);
  sender->put(id::kTargetWindowName, QString("Quorvane1"));
  EXPECT_EQ(sender->call(id::kSendCmdString, {QString("across")}), QVariant(true));
  EXPECT_EQ(lastStatus(), contract::SendStatus::Delivered);

  try {
    sender->get(contract::send_status_id::kLastSendStatus);
    FAIL() << "the default interface answered a member it was never published with";
  } catch (const host::HostError& error) {
    EXPECT_EQ(error.number(), com::DISP_E_MEMBERNOTFOUND);
  }
  try {
    // The control calls out on the events interface and does not implement it, so the request
    // fails at the interface itself, with a different code from the missing member above.
    sender->get(contract::kQuorvaneEventsIid, contract::send_status_id::kLastSendStatus);
    FAIL() << "the control answered an interface it does not implement";
  } catch (const host::HostError& error) {
    EXPECT_EQ(error.number(), com::E_NOINTERFACE);
    EXPECT_EQ(error.description().rfind("qt: Quorvane2: asking for interface {", 0), 0u)
        << error.description();
  }
}

TEST_F(ControlSiteTest, AProgIdThatIsNotRegisteredNamesTheCommandThatRegistersIt) {
  ControlSite::Options options = quorvaneOptions();
  options.progId = u"MissingCTL.Missing";
  // Calls create directly, since the fixture's helper would count the expected error as a failure.
  auto created = ControlSite::create(&form_, u"Missing1", options);
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.code(), com::CO_E_CLASSSTRING);
  EXPECT_NE(created.error().message.find("quorvane register"), std::string::npos)
      << created.error().message;
  // The file name follows from the part of the ProgID before the dot: MissingCTL.Missing gives
  // MissingCTL.ocx.
  EXPECT_NE(created.error().message.find("MissingCTL.ocx"), std::string::npos);
}

TEST_F(ControlSiteTest, DestroyingTheSiteTakesTheControlsWindowsAway) {
  auto quorvane = site(u"Quorvane1");
  ASSERT_NE(quorvane, nullptr);
  // Both handles are copied out while the site still lives. The parent stands in for the unshown
  // form, so it has to go together with the host.
  const winsys::Hwnd host = quorvane->hostWindow();
  const winsys::Hwnd parent = quorvane->parentWindow();
  quorvane.reset();
  EXPECT_FALSE(activeWindowSystem().isWindow(host));
  EXPECT_FALSE(activeWindowSystem().isWindow(parent));
}

TEST(VariantConversion, RoundTripsTheTypesFormsUse) {
  // Qt compares a null string equal to an empty one, so either may come back for QString(). The
  // last string holds a character that takes two UTF-16 units, which a conversion must keep
  // together.
  for (const QVariant& value :
       {QVariant(QString("text")), QVariant(QString()), QVariant(true), QVariant(false),
        QVariant(-7), QVariant(QString::fromUtf16(u"\u00e9\U0001F600"))}) {
    EXPECT_EQ(toQVariant(toVariant(value)), value) << value.toString().toStdString();
  }
  EXPECT_EQ(toVariant(QVariant()).type(), com::VT_EMPTY);
}

}  // namespace
}  // namespace qv::qt
