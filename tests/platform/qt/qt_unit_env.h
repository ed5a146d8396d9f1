// The environment of Qt unit tests: Qt's offscreen platform, the in-process desktop and a
// registration store of the test program's own in which the control module is registered.
// Link qt_unit_main, which brings main().
#pragma once

#include <chrono>
#include <functional>

namespace qv::test {

// Runs the Qt event loop until the condition holds or the deadline passes; answers the
// condition's last value.
bool runEventsUntil(const std::function<bool()>& condition,
                    std::chrono::milliseconds deadline = std::chrono::milliseconds(10000));

// Descriptors this process has open right now.
int openDescriptorCount();

}  // namespace qv::test
