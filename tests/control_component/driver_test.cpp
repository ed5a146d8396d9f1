// Representative behaviour, run once against the control linked directly and once against
// the control made through the module: both must behave alike.
#include <gmock/gmock.h>

#include <functional>
#include <tuple>

#include "tests/control_component/control_driver.h"

namespace qv::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Each test body runs once per driver kind, against a driver built fresh by its factory, and
// judges the result by return values and the driver's event list. One fixture prepares two
// controls with the first aimed at the second; the other suite pairs each driver with each text
// and builds the same arrangement inside the test. Controls have to be gone before the base
// fixture is torn down, so the driver is destroyed first in both.
struct DriverKind {
  const char* name;
  std::function<std::unique_ptr<ControlDriver>()> make;
};

class SameBehaviour : public ComponentTest, public ::testing::WithParamInterface<DriverKind> {
 protected:
  void SetUp() override {
    ComponentTest::SetUp();
    // The driver is made after the base SetUp, because adding controls needs the environment that
    // it prepares.
    driver_ = GetParam().make();
    driver_->add(u"Quorvane1");
    driver_->add(u"Quorvane2");
    driver_->setTarget(u"Quorvane1", u"Quorvane2");
  }
  void TearDown() override {
    // Destroying the driver disposes of its controls while that environment is still in place.
    driver_.reset();
    ComponentTest::TearDown();
  }
  std::unique_ptr<ControlDriver> driver_;
};

TEST_P(SameBehaviour, SendByTargetNameRaisesMessageReceived) {
  EXPECT_TRUE(driver_->send(u"Quorvane1", u"hello"));
  EXPECT_THAT(driver_->events, ElementsAre("Quorvane2.MessageReceived: hello"));
  EXPECT_EQ(driver_->receiveString(u"Quorvane2"), u"hello");
}

TEST_P(SameBehaviour, EmptyTextAndMissingTargetAnswerFalse) {
  // The target exists here, so it is the empty text alone that makes the answer False. The second
  // send has text but no such target.
  EXPECT_FALSE(driver_->send(u"Quorvane1", u""));
  driver_->setTarget(u"Quorvane1", u"Nobody");
  EXPECT_FALSE(driver_->send(u"Quorvane1", u"lost"));
  EXPECT_TRUE(driver_->events.empty());
}

TEST_P(SameBehaviour, AcknowledgementRoundTrip) {
  driver_->requestAck(u"Quorvane1");
  // Both controls write to one list, so this also proves that the request is raised before the
  // reply arrives.
  ASSERT_EQ(driver_->events.size(), 2u);
  EXPECT_THAT(driver_->events[0], HasSubstr("Quorvane2.ACKRequested: Quorvane1:"));
  EXPECT_THAT(driver_->events[1], HasSubstr("Quorvane1.MessageReceived: ACK_RECIEVED:Quorvane2:"));
}

TEST_P(SameBehaviour, CmdStringFeedsItsOwnBox) {
  // Quorvane2 was given no target by the fixture; the text goes into its own box and is raised by
  // itself.
  driver_->setCmdString(u"Quorvane2", u"mine");
  EXPECT_THAT(driver_->events, ElementsAre("Quorvane2.MessageReceived: mine"));
}

TEST_P(SameBehaviour, QVControlsListsTheOthersNotItself) {
  driver_->add(u"Quorvane3");
  const auto seen = driver_->instances(u"Quorvane1");
  // The order of the records is not part of what is promised here, so only membership is compared.
  EXPECT_THAT(seen, ::testing::UnorderedElementsAre(u"Quorvane2", u"Quorvane3"));
}

const DriverKind kDrivers[] = {
    {"Direct", [] { return std::make_unique<DirectDriver>(); }},
    {"ByDispatchId", [] { return std::make_unique<DispatchDriver>(); }},
};

INSTANTIATE_TEST_SUITE_P(Drivers, SameBehaviour, ::testing::ValuesIn(kDrivers),
                         [](const auto& info) { return std::string(info.param.name); });

// What a receiver makes of each kind of text, the same whichever way the control is reached.
struct DeliveryCase {
  std::u16string sent;
  std::vector<std::string> events;  // of both controls, in order
};

class Delivery : public ComponentTest,
                 public ::testing::WithParamInterface<std::tuple<DriverKind, DeliveryCase>> {};

TEST_P(Delivery, TheReceiverClassifiesWhatArrives) {
  const auto& [kind, c] = GetParam();
  // The driver is a local, so it is destroyed at the end of the body, before TearDown runs.
  auto driver = kind.make();
  driver->add(u"Quorvane1");
  driver->add(u"Quorvane2");
  driver->setTarget(u"Quorvane1", u"Quorvane2");
  EXPECT_TRUE(driver->send(u"Quorvane1", c.sent));
  // The whole list is compared, so an unexpected reply would fail: the request from Who:FFFFFFFF
  // has to leave one event and nothing from Quorvane1.
  EXPECT_EQ(driver->events, c.events);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Delivery,
    ::testing::Combine(
        ::testing::ValuesIn(kDrivers),
        ::testing::Values(
            DeliveryCase{u"hello", {"Quorvane2.MessageReceived: hello"}},
            DeliveryCase{u"\u00A7hello", {"Quorvane2.MessageReceived: \xC2\xA7hello"}},
            DeliveryCase{u"\u00A7ACK_RECIEVED:Peer:0000ABCD",
                         {"Quorvane2.MessageReceived: ACK_RECIEVED:Peer:0000ABCD"}},
            DeliveryCase{u"\u00A7ack_Recieved:peer:1",
                         {"Quorvane2.MessageReceived: ack_Recieved:peer:1"}},
            DeliveryCase{u"\u00A7ACK_REQUEST",
                         {"Quorvane2.MessageReceived: \xC2\xA7"
                          "ACK_REQUEST"}},
            DeliveryCase{u"SACK_REQUEST:x:00000001",
                         {"Quorvane2.MessageReceived: SACK_REQUEST:x:00000001"}},
            // The bare prefix names no requester: its last eight characters read as 0.
            DeliveryCase{u"\u00A7ACK_REQUEST:", {"Quorvane2.ACKRequested: "}},
            // Handles with the top bit set are negative, and nobody is answered.
            DeliveryCase{u"\u00A7ACK_REQUEST:Who:FFFFFFFF",
                         {"Quorvane2.ACKRequested: Who:FFFFFFFF"}},
            DeliveryCase{u"\u00A7ACK_REQUEST:Who:80000000",
                         {"Quorvane2.ACKRequested: Who:80000000"}},
            DeliveryCase{std::u16string(u"cut\0here", 8), {"Quorvane2.MessageReceived: cut"}},
            DeliveryCase{u"Gr\u00FC\u00DFe \U0001F600",
                         {"Quorvane2.MessageReceived: Gr\xC3\xBC\xC3\x9F"
                          "e \xF0\x9F\x98\x80"}})),
    [](const auto& info) {
      // The driver's name repeats for each text and gtest needs unique names, so the index is
      // added, as in Direct_0.
      return std::string(std::get<0>(info.param).name) + "_" + std::to_string(info.index);
    });

}  // namespace
}  // namespace qv::testing
