// The window-system contract, run against a desktop of the private Xvfb.
#include <cstdlib>

#include "platform/winsys/x11/x11_desktop.h"
#include "tests/platform/winsys/window_system_contract.h"

namespace qv::winsys::testing {
namespace {

INSTANTIATE_TEST_SUITE_P(
    X11, WindowSystemContract,
    ::testing::Values(Backend{
        "x11",
        [] { return std::shared_ptr<WindowSystem>(X11Desktop::create(std::getenv("DISPLAY"))); }}),
    backendName);

}  // namespace
}  // namespace qv::winsys::testing
