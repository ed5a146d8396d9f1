// The library's types as the member tables make them: what every form of the type library is
// written from, the run time's own format here and the system's on Windows.
#include "control/component/library_model.h"

#include "control/component/ids.h"
#include "control/component/quorvane_members.h"
#include "control/component/window_id_object.h"
#include "platform/com/automation_library.h"
#include "platform/com/runtime_library.h"

namespace qv::control::component {

using namespace com;
using typelib::TypeInfo;
using typelib::TypeKind;

namespace {

constexpr std::uint16_t kDualFlags = TYPEFLAG_FHIDDEN | TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE |
                                     TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE;
// An interface that a client asks for by name is not hidden.
constexpr std::uint16_t kAddedDualFlags = kDualFlags & ~TYPEFLAG_FHIDDEN;
constexpr std::uint16_t kEventFlags =
    TYPEFLAG_FHIDDEN | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FDISPATCHABLE;

TypeInfo makeType(TypeKind kind, std::u16string_view name, const Guid& guid, std::uint16_t major,
                  std::uint16_t minor, std::uint16_t flags) {
  TypeInfo type;
  type.kind = kind;
  type.name = name;
  type.guid = guid;
  type.major = major;
  type.minor = minor;
  type.flags = flags;
  // Every interface here is a dispatch interface, dual or not.
  if (kind == TypeKind::DualInterface || kind == TypeKind::DispInterface) {
    type.interfaces = {{u"IDispatch", 0}};
  }
  return type;
}

}  // namespace

typelib::Library makeLibraryModel() {
  typelib::Library library;
  library.name = kLibraryName;
  library.guid = kLibraryId;
  library.major = kLibraryMajor;
  library.minor = kLibraryMinor;
  library.lcid = 0;
  library.flags = LIBFLAG_FCONTROL;
  library.helpString = u"Send and Receive strings between apps";
  library.imports = {
      {u"stdole", u"stdole2.tlb", typelib::kAutomationLibraryId, typelib::kAutomationMajor,
       typelib::kAutomationMinor},
      runtime::libraryImport(),
  };

  TypeInfo windowIDInterface =
      makeType(TypeKind::DualInterface, u"_clsWindowID", kWindowIDIid, 1, 0, kDualFlags);
  windowIDInterface.members = windowIDTypeMembers();

  TypeInfo windowIDClass = makeType(TypeKind::CoClass, u"clsWindowID", kWindowIDClsid, 1, 0, 0);
  windowIDClass.interfaces = {{u"_clsWindowID", IMPLTYPEFLAG_FDEFAULT}};

  TypeInfo controlInterface =
      makeType(TypeKind::DualInterface, u"_Quorvane", kQuorvaneIid, 1, 1, kDualFlags);
  controlInterface.members = quorvaneTypeMembers();

  TypeInfo controlClass =
      makeType(TypeKind::CoClass, u"Quorvane", kQuorvaneClsid, 1, 1, TYPEFLAG_FCONTROL);
  controlClass.interfaces = {{u"_Quorvane", IMPLTYPEFLAG_FDEFAULT},
                             {u"__Quorvane", IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE},
                             {u"IQuorvaneSendStatus", 0}};

  TypeInfo earlierAlias =
      makeType(TypeKind::Alias, u"Quorvane___v0", kQuorvaneEarlierIid, 1, 0, TYPEFLAG_FHIDDEN);
  earlierAlias.aliasOf = typelib::Type{VT_USERDEFINED, 0, u"_Quorvane"};

  TypeInfo events =
      makeType(TypeKind::DispInterface, u"__Quorvane", kQuorvaneEventsIid, 1, 1, kEventFlags);
  events.members = quorvaneEventTypeMembers();

  TypeInfo sendStatus = makeType(TypeKind::DualInterface, u"IQuorvaneSendStatus", kSendStatusIid, 1,
                                 0, kAddedDualFlags);
  sendStatus.members = sendStatusTypeMembers();

  // Added types go last: a reader may know the published ones by their index.
  library.types = {std::move(windowIDInterface), std::move(windowIDClass),
                   std::move(controlInterface),  std::move(controlClass),
                   std::move(earlierAlias),      std::move(events),
                   std::move(sendStatus)};
  return library;
}

}  // namespace qv::control::component
