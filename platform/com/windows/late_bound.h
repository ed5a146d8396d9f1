// Reading a foreign dispatch object by id, as a client of the system's COM does.
#pragma once

#include <cstdint>

#include "platform/com/dispatch.h"

namespace qv::com::windows {

// The value the object's property getter answers, as a 32-bit integer; 0 when it answers
// none or one that does not convert.
std::int32_t int32Property(IDispatch* object, DispId id);

}  // namespace qv::com::windows
