// What the operating system says of the calling process, for layers that include none of its
// headers.
#pragma once

#include <cstdint>

#include "platform/base/export.h"

namespace qv::base {

// The process's id, as the system's tools show it.
QV_EXPORT std::int64_t processId();

}  // namespace qv::base
