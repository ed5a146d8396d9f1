// The main of a test program whose tests share one Xvfb, pointed at by DISPLAY.
#include <gmock/gmock.h>

#include "tests/support/xvfb.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleMock(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new qv::test::XvfbEnvironment);
  return RUN_ALL_TESTS();
}
