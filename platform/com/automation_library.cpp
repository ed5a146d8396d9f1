/*
 * Builds the in-memory description of IUnknown and IDispatch that stands in for a library file.
 * The helpers fill in parameters, members and interfaces, makeAutomationLibrary assembles them
 * into one Library, and automationLibrary() builds that once and hands out the same object from
 * then on.
 */
#include "platform/com/automation_library.h"

namespace qv::com::typelib {

namespace {

Param in(std::u16string name, Type type) {
  return Param{std::move(name), std::move(type), PARAMFLAG_FIN, {}};
}

Param out(std::u16string name, Type type) {
  return Param{std::move(name), std::move(type), PARAMFLAG_FOUT, {}};
}

constexpr std::uint16_t kMethodFlags = FUNCFLAG_FRESTRICTED;

// `slot` is the method's index in the whole vtable, inherited methods included; slotOffset turns
// it into the offset that is stored.
Member method(std::u16string name, DispId id, std::size_t slot, Type result,
              std::vector<Param> params) {
  Member m;
  m.name = std::move(name);
  m.id = id;
  m.kind = InvokeKind::Method;
  m.flags = kMethodFlags;
  m.result = std::move(result);
  m.params = std::move(params);
  m.vtableOffset = slotOffset(slot);
  return m;
}

TypeInfo interfaceType(std::u16string name, const Guid& iid, std::u16string base,
                       std::vector<Member> members) {
  TypeInfo type;
  type.kind = TypeKind::Interface;
  type.name = std::move(name);
  type.guid = iid;
  type.flags = TYPEFLAG_FHIDDEN;
  // An empty base marks a root interface such as IUnknown, which gets no entry in its list of
  // inherited interfaces.
  if (!base.empty()) {
    type.interfaces = {{std::move(base), 0}};
  }
  type.members = std::move(members);
  return type;
}

// The second value of a Type is its pointer depth: kPointer is void*, kPointerOut is void** and
// kCount is a pointer to an unsigned int.
const Type kHResult{VT_HRESULT};
const Type kPointer{VT_VOID, 1};
const Type kPointerOut{VT_VOID, 2};
const Type kCount{VT_UINT, 1};

Library makeAutomationLibrary() {
  Library library;
  library.name = u"stdole";
  library.guid = kAutomationLibraryId;
  library.major = kAutomationMajor;
  library.minor = kAutomationMinor;
  library.helpString = u"OLE Automation";
  library.types.push_back(
      interfaceType(u"IUnknown", IUnknown::kIid, {},
                    {method(u"QueryInterface", 0x60000000, 0, kHResult,
                            {in(u"riid", kPointer), out(u"ppvObj", kPointerOut)}),
                     method(u"AddRef", 0x60000001, 1, Type{VT_UI4}, {}),
                     method(u"Release", 0x60000002, 2, Type{VT_UI4}, {})}));
  // IDispatch's own methods start at slot 3 because IUnknown fills 0 to 2, while the low digits of
  // their ids start at 0: Invoke is 0x60010003 in slot 6. Slots must follow the real vtable order.
  library.types.push_back(interfaceType(
      u"IDispatch", IDispatch::kIid, u"IUnknown",
      {method(u"GetTypeInfoCount", 0x60010000, 3, kHResult, {out(u"pctinfo", kCount)}),
       method(
           u"GetTypeInfo", 0x60010001, 4, kHResult,
           {in(u"itinfo", Type{VT_UINT}), in(u"lcid", Type{VT_UI4}), out(u"pptinfo", kPointerOut)}),
       method(u"GetIDsOfNames", 0x60010002, 5, kHResult,
              {in(u"riid", kPointer), in(u"rgszNames", Type{VT_LPWSTR, 1}),
               in(u"cNames", Type{VT_UINT}), in(u"lcid", Type{VT_UI4}),
               out(u"rgdispid", Type{VT_I4, 1})}),
       method(u"Invoke", 0x60010003, 6, kHResult,
              {in(u"dispidMember", Type{VT_I4}), in(u"riid", kPointer), in(u"lcid", Type{VT_UI4}),
               in(u"wFlags", Type{VT_UI2}), in(u"pdispparams", kPointer),
               out(u"pvarResult", Type{VT_VARIANT, 1}), out(u"pexcepinfo", kPointer),
               out(u"puArgErr", kCount)})}));
  return library;
}

}  // namespace

const Library& automationLibrary() {
  // Initialisation of a local static runs once, even when several threads make the first call
  // together.
  static const Library library = makeAutomationLibrary();
  return library;
}

}  // namespace qv::com::typelib
