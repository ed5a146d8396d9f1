#include "control/component/type_library.h"

#include "control/component/ids.h"
#include "control/component/library_model.h"
#include "control/component/module_lifetime.h"
#include "control/component/quorvane_object.h"

namespace qv::control::component {

using namespace com;

namespace {

constexpr Guid kWindowIDDefaults[] = {kWindowIDIid};
// The earlier identifier comes before the present one here and in the events list, the same order
// as in the interface groups of resource_content.cpp. A further interface version belongs in both
// files.
constexpr Guid kQuorvaneDefaults[] = {kQuorvaneEarlierIid, kQuorvaneIid};
constexpr Guid kQuorvaneEvents[] = {kQuorvaneEventsEarlierIid, kQuorvaneEventsIid};

constexpr ServerClass kClasses[] = {
    {kQuorvaneClsid, u"Quorvane", kProgId, registry::ClassKind::Control, kQuorvaneMiscStatus,
     kQuorvaneDefaults, kQuorvaneEvents, kToolboxBitmapId, &QuorvaneObject::create},
    // Records come only from the library: no create function, so no class factory.
    {kWindowIDClsid,
     u"clsWindowID",
     {},
     registry::ClassKind::Class,
     0,
     kWindowIDDefaults,
     {},
     0,
     nullptr},
};

constexpr ServerInterface kInterfaces[] = {
    {kWindowIDIid, u"_clsWindowID"},
    {kQuorvaneIid, u"_Quorvane"},
    {kQuorvaneEarlierIid, u"_Quorvane"},
    {kQuorvaneEventsIid, u"__Quorvane"},
    {kQuorvaneEventsEarlierIid, u"__Quorvane"},
    {kSendStatusIid, u"IQuorvaneSendStatus"},
};

}  // namespace

const typelib::Library& typeLibrary() {
  static const typelib::Library library = makeLibraryModel();
  return library;
}

const ServerDescriptor& serverDescriptor() {
  // The descriptor stores the addresses of the other two objects. They are statics behind
  // references, so the pointers outlive this call.
  static const ServerDescriptor descriptor{kClasses, kInterfaces, &typeLibrary(),
                                           &moduleLifetime()};
  return descriptor;
}

}  // namespace qv::control::component
