// What the operating system says of the calling process, for layers that include none of its
// headers.
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/export.h"

namespace qv::base {

// The process's id, as the system's tools show it.
QV_EXPORT std::int64_t processId();

// The program's name as the system's tools show it: the file name it was started from, without
// its folder ("quorvane" on Linux, "quorvane.exe" on Windows).
QV_EXPORT std::string programName();

}  // namespace qv::base
