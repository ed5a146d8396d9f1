/*
 * Runs the shared window system contract against the Win32 backend by supplying its factory.
 */
#include <gtest/gtest.h>

#include "tests/platform/winsys/window_system_contract.h"

namespace qv::winsys::testing {
namespace {

// The lambda delays creating a desktop until it is called, so registering the tests creates none.
INSTANTIATE_TEST_SUITE_P(Win32, WindowSystemContract,
                         ::testing::Values(Backend{"Win32",
                                                   [] { return backendNamed("win32").create(); }}),
                         backendName);

}  // namespace
}  // namespace qv::winsys::testing
