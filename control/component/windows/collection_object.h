// The run time's keyed collection of window records as a system dispatch object: Item by
// 1-based index or by key (the default member), Count, and _NewEnum for For Each, under the
// dispatch ids the run time gives its Collection.
#pragma once

#include <memory>

#include "control/cls_window_id.h"

#include "control/component/windows/native.h"

namespace qv::control::component::windows {

// A new reference; null when memory ran out.
IDispatch* wrapCollection(std::shared_ptr<const WindowIDCollection> collection);

}  // namespace qv::control::component::windows
