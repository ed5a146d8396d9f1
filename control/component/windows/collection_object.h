// The run time's keyed collection of window records as a system dispatch object
// (platform/com/windows/system_collection.h), each record a _clsWindowID object.
#pragma once

#include <memory>

#include "control/cls_window_id.h"
#include "platform/com/dispatch.h"

namespace qv::control::component::windows {

// A new reference; null when memory ran out.
com::IDispatch* wrapCollection(std::shared_ptr<const WindowIDCollection> collection);

}  // namespace qv::control::component::windows
