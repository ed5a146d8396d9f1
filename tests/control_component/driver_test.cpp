// Representative behaviour, run once against the control linked directly and once against
// the control made through the module: both must behave alike.
#include <gmock/gmock.h>

#include <functional>

#include "tests/control_component/control_driver.h"

namespace qv::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

struct DriverKind {
  const char* name;
  std::function<std::unique_ptr<ControlDriver>()> make;
};

class SameBehaviour : public ComponentTest, public ::testing::WithParamInterface<DriverKind> {
 protected:
  void SetUp() override {
    ComponentTest::SetUp();
    driver_ = GetParam().make();
    driver_->add(u"Quorvane1");
    driver_->add(u"Quorvane2");
    driver_->setTarget(u"Quorvane1", u"Quorvane2");
  }
  void TearDown() override {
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
  EXPECT_FALSE(driver_->send(u"Quorvane1", u""));
  driver_->setTarget(u"Quorvane1", u"Nobody");
  EXPECT_FALSE(driver_->send(u"Quorvane1", u"lost"));
  EXPECT_TRUE(driver_->events.empty());
}

TEST_P(SameBehaviour, AcknowledgementRoundTrip) {
  driver_->requestAck(u"Quorvane1");
  ASSERT_EQ(driver_->events.size(), 2u);
  EXPECT_THAT(driver_->events[0], HasSubstr("Quorvane2.ACKRequested: Quorvane1:"));
  EXPECT_THAT(driver_->events[1], HasSubstr("Quorvane1.MessageReceived: ACK_RECIEVED:Quorvane2:"));
}

TEST_P(SameBehaviour, CmdStringFeedsItsOwnBox) {
  driver_->setCmdString(u"Quorvane2", u"mine");
  EXPECT_THAT(driver_->events, ElementsAre("Quorvane2.MessageReceived: mine"));
}

TEST_P(SameBehaviour, QVControlsListsTheOthersNotItself) {
  driver_->add(u"Quorvane3");
  const auto seen = driver_->instances(u"Quorvane1");
  EXPECT_THAT(seen, ::testing::UnorderedElementsAre(u"Quorvane2", u"Quorvane3"));
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, SameBehaviour,
    ::testing::Values(DriverKind{"Direct", [] { return std::make_unique<DirectDriver>(); }},
                      DriverKind{"ByDispatchId",
                                 [] { return std::make_unique<DispatchDriver>(); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv::testing
