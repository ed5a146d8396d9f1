// clsWindowID as a component object: the dual interface _clsWindowID over one of the
// library's records. Only the library makes these; the class has no factory.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "control/cls_window_id.h"
#include "control/component/ids.h"
#include "platform/com/dispatch.h"
#include "platform/com/type_library.h"

namespace qv::control::component {

// The dual interface. Its table (window_id_object.cpp) holds the four getters, then the four
// setters that are internal to the library: through the table they refuse every caller,
// since only the library fills a record, and it does so on the C++ record itself.
class I_clsWindowID : public com::IDispatch {
 public:
  using Base = com::IDispatch;
  static constexpr com::Guid kIid = kWindowIDIid;

 protected:
  ~I_clsWindowID() = default;
};

// Wraps a record for a caller outside the library.
com::ComPtr<com::IDispatch> wrapWindowID(std::shared_ptr<_clsWindowID> record);

// The record behind an object passed back as oDirectID: the library's own record when the
// object is one of ours, else a new record holding the Hwnd that the object's dispatch
// getter answers (0 when it answers none). Null for no object.
std::shared_ptr<_clsWindowID> unwrapWindowID(com::IDispatch* object);

// The members of _clsWindowID as the type library shows them, made from the dispatch table,
// and what checkMemberTable says of that table.
std::vector<com::typelib::Member> windowIDTypeMembers();
std::string checkWindowIDMembers();

}  // namespace qv::control::component
