/*
 * Describes the library once in memory and hands that description out through three accessors.
 * makeLibrary assembles the type model, taking the members of each interface from the functions
 * that own the member tables, while constant arrays list the classes and interfaces for the server
 * routines. serverDescriptor ties these together and points at the type library and the lifetime
 * object, so its first call also creates those two if nothing has asked for them yet.
 */
#include "control/component/type_library.h"

#include "control/component/ids.h"
#include "control/component/module_lifetime.h"
#include "control/component/quorvane_members.h"
#include "control/component/quorvane_object.h"
#include "control/component/window_id_object.h"

namespace qv::control::component {

using namespace com;
using typelib::TypeInfo;
using typelib::TypeKind;

namespace {

constexpr std::uint16_t kDualFlags = TYPEFLAG_FHIDDEN | TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE |
                                     TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE;
// Events are a pure dispatch interface with no vtable part, so the dual and automation flags of
// kDualFlags are absent here.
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
  return type;
}

typelib::Library makeLibrary() {
  typelib::Library library;
  library.name = kLibraryName;
  library.guid = kLibraryId;
  library.major = kLibraryMajor;
  library.minor = kLibraryMinor;
  library.lcid = 0;
  library.flags = LIBFLAG_FCONTROL;
  library.helpString = u"Send and Receive strings between apps";
  library.imports = {
      {u"stdole", u"stdole2.tlb", kStdOleLibraryId, 2, 0},
      {u"QuorvaneRuntime", u"libquorvane-runtime.so.1", kRuntimeLibraryId, 1, 0},
  };

  TypeInfo windowIDInterface =
      makeType(TypeKind::DualInterface, u"_clsWindowID", kWindowIDIid, 1, 0, kDualFlags);
  windowIDInterface.members = windowIDTypeMembers();

  TypeInfo windowIDClass = makeType(TypeKind::CoClass, u"clsWindowID", kWindowIDClsid, 1, 0, 0);
  // The class names its interface by string, so this text has to stay equal to the name given to
  // makeType for the interface above.
  windowIDClass.interfaces = {{u"_clsWindowID", IMPLTYPEFLAG_FDEFAULT}};

  TypeInfo controlInterface =
      makeType(TypeKind::DualInterface, u"_Quorvane", kQuorvaneIid, 1, 1, kDualFlags);
  controlInterface.members = quorvaneTypeMembers();

  TypeInfo controlClass =
      makeType(TypeKind::CoClass, u"Quorvane", kQuorvaneClsid, 1, 1, TYPEFLAG_FCONTROL);
  // Two defaults do not clash: one is the default interface that callers use, the other the
  // default source through which the control raises events.
  controlClass.interfaces = {{u"_Quorvane", IMPLTYPEFLAG_FDEFAULT},
                             {u"__Quorvane", IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE}};

  // Keeps the identifier of interface version 1.0 described, as a hidden second name for the
  // present _Quorvane, which is version 1.1.
  TypeInfo earlierAlias =
      makeType(TypeKind::Alias, u"Quorvane___v0", kQuorvaneEarlierIid, 1, 0, TYPEFLAG_FHIDDEN);
  earlierAlias.aliasOf = typelib::Type{VT_USERDEFINED, 0, u"_Quorvane"};

  TypeInfo events =
      makeType(TypeKind::DispInterface, u"__Quorvane", kQuorvaneEventsIid, 1, 1, kEventFlags);
  events.members = quorvaneEventTypeMembers();

  library.types = {std::move(windowIDInterface), std::move(windowIDClass),
                   std::move(controlInterface),  std::move(controlClass),
                   std::move(earlierAlias),      std::move(events)};
  return library;
}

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

// Five identifiers share three names, since an earlier version goes by the name of its successor;
// only the identifier tells such rows apart.
constexpr ServerInterface kInterfaces[] = {
    {kWindowIDIid, u"_clsWindowID"},
    {kQuorvaneIid, u"_Quorvane"},
    {kQuorvaneEarlierIid, u"_Quorvane"},
    {kQuorvaneEventsIid, u"__Quorvane"},
    {kQuorvaneEventsEarlierIid, u"__Quorvane"},
};

}  // namespace

// The static is built on the first call, so code that runs during start-up in another source file
// still gets a constructed object.
ModuleLifetime& moduleLifetime() {
  static ModuleLifetime lifetime;
  return lifetime;
}

const typelib::Library& typeLibrary() {
  static const typelib::Library library = makeLibrary();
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
