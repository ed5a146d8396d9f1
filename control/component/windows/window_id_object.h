// clsWindowID as a system COM object: the dual interface _clsWindowID over one of the
// library's records. Only the library makes these; the class has no factory.
#pragma once

#include <memory>

#include "control/cls_window_id.h"

#include "control/component/windows/native.h"

namespace qv::control::component::windows {

// A new reference to a dispatch object over the record; null when memory ran out.
com::IDispatch* wrapRecord(std::shared_ptr<_clsWindowID> record);

// The record behind an object passed back as oDirectID: the library's own record when the
// object is one of ours, else a new record holding the Hwnd that the object's dispatch getter
// answers (0 when it answers none). Null for no object.
std::shared_ptr<_clsWindowID> unwrapRecord(com::IDispatch* object);

}  // namespace qv::control::component::windows
