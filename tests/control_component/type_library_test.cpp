// The type library as a reader finds it in the module file, checked against the fixed
// surface, and the member tables it is made from.
#include <gmock/gmock.h>

#include <map>

#include "control/component/collection_object.h"
#include "control/component/ids.h"
#include "control/component/quorvane_members.h"
#include "control/component/resources.h"
#include "control/component/type_library.h"
#include "control/component/window_id_object.h"
#include "control/quorvane_contract.h"
#include "platform/com/automation_library.h"
#include "platform/com/class_factory.h"
#include "platform/com/connection_point.h"
#include "platform/com/container.h"
#include "platform/com/library_locator.h"
#include "platform/com/runtime_library.h"
#include "platform/com/type_library.h"
#include "platform/com/type_references.h"
#include "tests/platform/com/temp_registry.h"

namespace qv::testing {
namespace {

namespace component = control::component;
namespace typelib = com::typelib;
using namespace com;

// The path serves twice: it is the file the library is read from, and the place from which the
// import walk further down starts looking and works out its folder.
const std::string kModulePath = QV_CONTROL_MODULE;

// Opens the module, picks the TYPELIB resource numbered 1 and parses its bytes into a Library.
// Each call does this afresh and returns a copy of its own, so a test keeps the result in a local
// for as long as it uses pointers that findType gave it.
typelib::Library libraryFromFile() {
  auto found = component::resources::readModule(kModulePath);
  EXPECT_TRUE(found.ok()) << found.error().message;
  const auto* resource = component::resources::find(*found, "TYPELIB", 1);
  EXPECT_NE(resource, nullptr);
  auto library = typelib::read(resource->data);
  EXPECT_TRUE(library.ok()) << library.error().message;
  return *library;
}

TEST(TypeLibrary, FileCarriesTheModelTheModuleRunsOn) {
  // Compares the parsed model as a whole with the one built in memory. On its own this would still
  // pass if both held the same mistake, which is why the tests below compare the file with values
  // written out by hand.
  EXPECT_EQ(libraryFromFile(), component::typeLibrary());
}

TEST(TypeLibrary, LibraryAndTypesInOrder) {
  const typelib::Library library = libraryFromFile();
  EXPECT_EQ(library.name, u"QuorvaneCTL");
  EXPECT_EQ(library.major, 1);
  EXPECT_EQ(library.minor, 1);
  EXPECT_EQ(library.lcid, 0u);
  EXPECT_EQ(library.flags, LIBFLAG_FCONTROL);
  EXPECT_EQ(library.helpString, u"Send and Receive strings between apps");
  EXPECT_TRUE(library.helpFile.empty());
  // Asserted rather than expected, because the next line indexes the list and must not run on an
  // empty one.
  ASSERT_EQ(library.imports.size(), 2u);
  EXPECT_EQ(library.imports[0].file, u"stdole2.tlb");

  // One row for each type in the library. The position of the row is part of what is checked,
  // since the loop below pairs row i with type i.
  struct Row {
    typelib::TypeKind kind;
    std::u16string name;
    std::uint16_t major, minor, flags;
    Guid guid;
  };
  // A changed flag, version or identifier here is a change to the published surface. The rows
  // differ in small ways that matter: the two dual interfaces published first carry 0x11D0 while
  // IQuorvaneSendStatus carries 0x11C0, and only the Quorvane class has 0x20. A new type goes at
  // the end, so that the indexes used below still hold.
  const Row expected[] = {
      {typelib::TypeKind::DualInterface, u"_clsWindowID", 1, 0, 0x11D0, component::kWindowIDIid},
      {typelib::TypeKind::CoClass, u"clsWindowID", 1, 0, 0, component::kWindowIDClsid},
      {typelib::TypeKind::DualInterface, u"_Quorvane", 1, 1, 0x11D0, component::kQuorvaneIid},
      {typelib::TypeKind::CoClass, u"Quorvane", 1, 1, 0x20, component::kQuorvaneClsid},
      {typelib::TypeKind::Alias, u"Quorvane___v0", 1, 0, 0x10, component::kQuorvaneEarlierIid},
      {typelib::TypeKind::DispInterface, u"__Quorvane", 1, 1, 0x1090,
       component::kQuorvaneEventsIid},
      // Added after the published ones, which keep their places.
      {typelib::TypeKind::DualInterface, u"IQuorvaneSendStatus", 1, 0, 0x11C0,
       component::kSendStatusIid},
  };
  // Both lists are walked with one index, so a difference in length has to end the test before the
  // loop.
  ASSERT_EQ(library.types.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const auto& type = library.types[i];
    // Names the type in each failure message of this pass. The characters are narrowed one by one,
    // which works because the type names are plain ASCII.
    SCOPED_TRACE(std::string(type.name.begin(), type.name.end()));
    EXPECT_EQ(type.kind, expected[i].kind);
    EXPECT_EQ(type.name, expected[i].name);
    EXPECT_EQ(type.major, expected[i].major);
    EXPECT_EQ(type.minor, expected[i].minor);
    EXPECT_EQ(type.flags, expected[i].flags);
    EXPECT_EQ(type.guid, expected[i].guid);
    EXPECT_TRUE(type.helpString.empty());
    for (const auto& member : type.members)
      EXPECT_TRUE(member.helpString.empty());
  }
  // Index 4 is the Quorvane___v0 row. The alias carries the earlier identifier and resolves to
  // _Quorvane, so both identifiers describe the same members.
  EXPECT_EQ(library.types[4].aliasOf.userType, u"_Quorvane");
  // Index 3 is the Quorvane class. Its list has two defaults, one for calls into the control and
  // one, marked as a source, for the events it raises; the send status interface must be neither.
  const auto& control = library.types[3].interfaces;
  ASSERT_EQ(control.size(), 3u);
  EXPECT_EQ(control[0].name, u"_Quorvane");
  EXPECT_EQ(control[0].flags, IMPLTYPEFLAG_FDEFAULT);
  EXPECT_EQ(control[1].name, u"__Quorvane");
  EXPECT_EQ(control[1].flags, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE);
  EXPECT_EQ(control[2].name, u"IQuorvaneSendStatus");
  EXPECT_EQ(control[2].flags, 0) << "neither the default nor a source";
}

TEST(TypeLibrary, ControlMembersWithTheirIdsFlagsAndCategories) {
  const typelib::Library library = libraryFromFile();
  const auto* type = library.findType(u"_Quorvane");
  ASSERT_NE(type, nullptr);
  // What is fixed for each member. A property that can be read and written takes two rows, one per
  // invoke kind.
  struct Row {
    std::u16string name;
    InvokeKind kind;
    DispId id;
    std::uint16_t flags;
    std::u16string category;
    std::size_t params;  // the retval included
  };
  // The rows stand in table order, which also decides the slots checked further down. Both rows of
  // a property share one id, as LocalWindowName does with 0x68030004, and a category stands only
  // on the get row. For the counts, SendCmdString has 3: the text, oDirectID and the returned
  // Boolean. RequestAck has 1, oDirectID, and returns nothing.
  const Row expected[] = {
      {u"ReceiveString", InvokeKind::PropertyGet, 0x68030005, FUNCFLAG_FNONBROWSABLE, u"Text", 1},
      {u"LocalWindowName", InvokeKind::PropertyGet, 0x68030004, FUNCFLAG_FUIDEFAULT, u"Behavior",
       1},
      {u"LocalWindowName", InvokeKind::PropertyPut, 0x68030004, FUNCFLAG_FUIDEFAULT, u"", 1},
      {u"RequestAck", InvokeKind::Method, 0x60030007, 0, u"", 1},
      {u"TargetWindowName", InvokeKind::PropertyGet, 0x68030003, 0, u"Behavior", 1},
      {u"TargetWindowName", InvokeKind::PropertyPut, 0x68030003, 0, u"", 1},
      {u"SendCmdString", InvokeKind::Method, 0x60030011, 0, u"", 3},
      {u"CmdString", InvokeKind::PropertyGet, 0x68030002, 0, u"", 1},
      {u"CmdString", InvokeKind::PropertyPut, 0x68030002, 0, u"", 1},
      {u"QVControls", InvokeKind::PropertyGet, 0x68030001, 0, u"", 1},
      {u"Hwnd", InvokeKind::PropertyGet, 0x68030000, 0, u"", 1},
  };
  ASSERT_EQ(type->members.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const auto& m = type->members[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(m.name, expected[i].name);
    EXPECT_EQ(m.kind, expected[i].kind);
    EXPECT_EQ(m.id, expected[i].id);
    EXPECT_EQ(m.flags, expected[i].flags);
    EXPECT_EQ(m.category, expected[i].category);
    // The declared result is the HRESULT even for getters; the value itself travels through the
    // last parameter, which is why a get row counts one parameter.
    EXPECT_EQ(m.result.vt, VT_HRESULT);
    ASSERT_EQ(m.params.size(), expected[i].params);
    if (m.kind == InvokeKind::PropertyPut) {
      EXPECT_TRUE(m.params[0].name.empty()) << "let parameters stay unnamed";
    }
    // DISPID_VALUE marks a default member, and no member of _Quorvane may be one.
    EXPECT_NE(m.id, DISPID_VALUE);
  }
  // oDirectID in both methods: in, out, optional, default no object, _clsWindowID**.
  for (const auto* method : {&type->members[3], &type->members[6]}) {
    // Finds oDirectID by the number of parameters: SendCmdString has three, so index 1 after the
    // text, while RequestAck has one, so index 0. Another parameter on either method would need a
    // new rule here.
    const typelib::Param& direct =
        method->params[method->kind == InvokeKind::Method && method->params.size() == 3 ? 1 : 0];
    EXPECT_EQ(direct.name, u"oDirectID");
    EXPECT_EQ(direct.flags,
              PARAMFLAG_FIN | PARAMFLAG_FOUT | PARAMFLAG_FOPT | PARAMFLAG_FHASDEFAULT);
    // The middle number counts the levels of pointer, so 2 is a pointer to an object pointer; the
    // Boolean result checked after the loop has 1.
    EXPECT_EQ(direct.type, (typelib::Type{VT_USERDEFINED, 2, u"_clsWindowID"}));
    ASSERT_TRUE(direct.defaultValue.has_value());
    EXPECT_EQ(direct.defaultValue->vt, VT_DISPATCH);
  }
  EXPECT_EQ(type->members[6].params[2].type, (typelib::Type{VT_BOOL, 1, u""}));
}

// What came of the last send has an interface of its own, so that _Quorvane stays as it was
// published under its identifier.
TEST(TypeLibrary, TheLastSendStatusHasAnInterfaceOfItsOwn) {
  const typelib::Library library = libraryFromFile();
  const auto* type = library.findType(u"IQuorvaneSendStatus");
  ASSERT_NE(type, nullptr);
  // Compared with the contract's constant, whereas the table of types above uses the component's,
  // so the two sets of constants are held together as well.
  EXPECT_EQ(type->guid, control::contract::kSendStatusIid);
  ASSERT_EQ(type->interfaces.size(), 1u);
  EXPECT_EQ(type->interfaces[0].name, u"IDispatch");
  ASSERT_EQ(type->members.size(), 1u);
  const typelib::Member& status = type->members[0];
  EXPECT_EQ(status.name, u"LastSendStatus");
  EXPECT_EQ(status.kind, InvokeKind::PropertyGet);
  // The id follows on from ReceiveString's 0x68030005, so it clashes with no id of _Quorvane even
  // though it belongs to another interface.
  EXPECT_EQ(status.id, 0x68030006);
  EXPECT_EQ(status.flags, FUNCFLAG_FNONBROWSABLE);
  EXPECT_EQ(status.result.vt, VT_HRESULT);
  ASSERT_EQ(status.params.size(), 1u);
  EXPECT_EQ(status.params[0].type, (typelib::Type{VT_I4, 1, u""}));
  EXPECT_EQ(status.params[0].flags, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL);
  // Looks for the name in both interfaces that were already published. Adding the property to
  // either would change what existing clients were built against.
  for (const auto* published : {u"_Quorvane", u"__Quorvane"}) {
    for (const auto& m : library.findType(published)->members)
      EXPECT_NE(m.name, u"LastSendStatus") << std::string(m.name.begin(), m.name.end());
  }
}

TEST(TypeLibrary, RecordInterfaceHasItsFourGettersAndNoSetters) {
  const typelib::Library library = libraryFromFile();
  const auto* type = library.findType(u"_clsWindowID");
  ASSERT_NE(type, nullptr);
  // Gathered in file order, so that the comparison at the end covers names, ids, order and count
  // together: a fifth getter or a swapped pair fails it.
  std::vector<std::pair<std::u16string, DispId>> seen;
  for (const auto& m : type->members) {
    EXPECT_EQ(m.kind, InvokeKind::PropertyGet) << std::string(m.name.begin(), m.name.end());
    seen.emplace_back(m.name, m.id);
  }
  // These ids overlap with those of _Quorvane, where 0x68030003 is TargetWindowName. That is
  // allowed, because an id has to be unique only within its own interface.
  EXPECT_THAT(seen,
              ::testing::ElementsAre(std::pair<std::u16string, DispId>{u"ParentHwnd", 0x68030003},
                                     std::pair<std::u16string, DispId>{u"WindowName", 0x68030002},
                                     std::pair<std::u16string, DispId>{u"Class", 0x68030001},
                                     std::pair<std::u16string, DispId>{u"Hwnd", 0x68030000}));
}

TEST(TypeLibrary, EventsAreAPureDispatchInterface) {
  const typelib::Library library = libraryFromFile();
  const auto* type = library.findType(u"__Quorvane");
  ASSERT_NE(type, nullptr);
  ASSERT_EQ(type->members.size(), 2u);
  EXPECT_EQ(type->members[0].id, 1);
  EXPECT_EQ(type->members[0].params[0].name, u"MessageText");
  EXPECT_EQ(type->members[1].id, 2);
  EXPECT_EQ(type->members[1].params[0].name, u"Requestor");
  for (const auto& m : type->members) {
    // A pure dispatch interface has no HRESULT in its declarations, so the result is VT_VOID here,
    // unlike in the dual interfaces. Each event passes one string, inwards only.
    EXPECT_EQ(m.result.vt, VT_VOID);
    EXPECT_EQ(m.params[0].flags, PARAMFLAG_FIN);
    EXPECT_EQ(m.params[0].type.vt, VT_BSTR);
  }
}

// A client that trusts the library calls a member at the slot the library gives it: after
// IDispatch's seven, in the order of the interface's table. Events are dispatched only.
TEST(TypeLibrary, EveryMemberOfTheDualInterfacesHasTheSlotOfItsPlace) {
  const typelib::Library library = libraryFromFile();
  for (const char16_t* name : {u"_Quorvane", u"_clsWindowID", u"IQuorvaneSendStatus"}) {
    const auto* type = library.findType(name);
    ASSERT_NE(type, nullptr);
    ASSERT_EQ(type->interfaces.size(), 1u);
    EXPECT_EQ(type->interfaces[0].name, u"IDispatch");
    for (std::size_t i = 0; i < type->members.size(); ++i) {
      SCOPED_TRACE(std::string(type->members[i].name.begin(), type->members[i].name.end()));
      // The slot follows from the position alone. ReceiveString at index 0 gets slot 7 and
      // SendCmdString at index 6 gets slot 13, so inserting a member in the middle moves all those
      // after it and breaks clients already built.
      EXPECT_EQ(type->members[i].vtableOffset, slotOffset(kDispatchSlots + i));
    }
  }
  // Uses the literal 7 and not kDispatchSlots, so that a wrong constant cannot agree with itself.
  EXPECT_EQ(library.findType(u"_Quorvane")->members.front().vtableOffset, slotOffset(7))
      << "ReceiveString comes right after Invoke";
  for (const auto& m : library.findType(u"__Quorvane")->members)
    EXPECT_EQ(m.vtableOffset, -1);
}

// Starting from the module's library: every library it imports, and every one those
// import, is found, and every type name each uses is defined by the library that should.
TEST(TypeLibrary, EveryImportIsFoundAndEveryTypeUsedIsDefined) {
  TempRegistry nothingRegistered;
  const auto store = com::registry::Store::fromEnvironment();
  // A library together with where it was found. The place matters because imports are looked up
  // relative to the library that names them.
  struct Visited {
    typelib::Library library;
    std::string location;
  };
  std::vector<Visited> libraries{{libraryFromFile(), kModulePath}};
  std::map<std::u16string, std::string> foundAt;
  std::map<std::pair<std::u16string, std::u16string>, std::u16string> definedBy;
  // A worklist: the size is read again on each pass, so libraries added during the walk are
  // visited too. The module's library comes first and adds stdole and QuorvaneRuntime; those two
  // bring in nothing new, and the walk ends with three.
  for (std::size_t next = 0; next < libraries.size(); ++next) {
    // Copies: the list grows below.
    const typelib::Library library = libraries[next].library;
    const std::string location = libraries[next].location;
    SCOPED_TRACE(std::string(library.name.begin(), library.name.end()));
    std::vector<typelib::Library> imported;
    for (const auto& import : library.imports) {
      auto found = typelib::findImport(import, location, store);
      ASSERT_TRUE(found.ok()) << found.error().message;
      imported.push_back(found->library);
      // The insertion succeeds only the first time an import name is met. This keeps a library
      // shared by several importers from being visited twice, and would also end the walk if
      // imports formed a circle.
      if (foundAt.emplace(import.name, found->location).second)
        libraries.push_back({found->library, found->location});
    }
    // The pointers are taken only once the vector they point into has stopped growing, because
    // growth could move its elements.
    std::vector<const typelib::Library*> imports;
    for (const auto& i : imported)
      imports.push_back(&i);
    for (const typelib::Reference& reference : typelib::referencesOf(library)) {
      // The library itself is offered along with its direct imports, so its own types count as
      // defined. _clsWindowID, for example, resolves to QuorvaneCTL.
      const typelib::Library* definer = typelib::definingLibrary(library, imports, reference.name);
      ASSERT_NE(definer, nullptr) << std::string(reference.name.begin(), reference.name.end())
                                  << " used by "
                                  << std::string(reference.where.begin(), reference.where.end());
      definedBy[{library.name, reference.name}] = definer->name;
    }
  }
  // The run time the module loads, beside it; the automation library that no file holds.
  const std::string folder = kModulePath.substr(0, kModulePath.rfind('/'));
  EXPECT_EQ(foundAt[u"QuorvaneRuntime"], folder + "/libquorvane-runtime.so.1");
  EXPECT_EQ(foundAt[u"stdole"], typelib::kBuiltIn);
  EXPECT_EQ(libraries.size(), 3u);
  using Key = std::pair<std::u16string, std::u16string>;
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces. A key that was not recorded gives an empty name, which shows up as a failed
  // comparison.
  EXPECT_EQ((definedBy[Key{u"QuorvaneCTL", u"Collection"}]), u"QuorvaneRuntime");
  EXPECT_EQ((definedBy[Key{u"QuorvaneCTL", u"IDispatch"}]), u"stdole");
  EXPECT_EQ((definedBy[Key{u"QuorvaneCTL", u"_clsWindowID"}]), u"QuorvaneCTL");
  EXPECT_EQ((definedBy[Key{u"QuorvaneCTL", u"_Quorvane"}]), u"QuorvaneCTL");
  EXPECT_EQ((definedBy[Key{u"QuorvaneRuntime", u"IDispatch"}]), u"stdole");
  EXPECT_EQ((definedBy[Key{u"stdole", u"IUnknown"}]), u"stdole");
}

// QVControls gives a Collection: the members the run time's library describes are the ones
// the collection object answers.
TEST(TypeLibrary, TheCollectionAnswersWhatTheRunTimesLibrarySays) {
  const auto* collection = com::runtime::runtimeLibrary().findType(u"Collection");
  ASSERT_NE(collection, nullptr);
  EXPECT_EQ(collection->guid, component::kRuntimeCollectionIid);
  // Compares the whole lists, order included, so neither side can gain, lose or move a member
  // alone.
  EXPECT_EQ(component::collectionTypeMembers(), collection->members);
  // Taken as a copy, because the library it comes from is a temporary that is gone at the end of
  // this statement. Index 1 is the run time, after stdole at index 0.
  const typelib::ImportedLibrary imported = libraryFromFile().imports.at(1);
  EXPECT_EQ(imported.guid, com::runtime::runtimeLibrary().guid);
  EXPECT_EQ(imported.major, com::runtime::runtimeLibrary().major);
}

// Two ids colliding in one interface, or a row without its handler, would make Invoke and
// the library disagree.
TEST(TypeLibrary, MemberTablesAreConsistent) {
  // Each check returns an empty string when its table is in order; any other text appears in the
  // failure message.
  EXPECT_EQ(component::checkQuorvaneMembers(), "");
  EXPECT_EQ(component::checkSendStatusMembers(), "");
  EXPECT_EQ(component::checkQuorvaneEvents(), "");
  EXPECT_EQ(component::checkWindowIDMembers(), "");
}

// Every identifier the library and the run time publish or answer to, by name, so that a copy
// and paste that reuses one is caught whichever two collide.
TEST(TypeLibrary, AllIdentifiersAreDistinct) {
  namespace contract = control::contract;
  // The names serve only the message. List each identifier once: a second constant for the same
  // value, such as the component's own name for the Collection interface, would be reported as a
  // clash.
  const std::pair<const char*, Guid> ids[] = {
      {"library", contract::kLibraryId},
      {"Quorvane class", contract::kQuorvaneClsid},
      {"clsWindowID class", contract::kWindowIDClsid},
      {"_Quorvane", contract::kQuorvaneIid},
      {"_Quorvane before 1.1", contract::kQuorvaneEarlierIid},
      {"IQuorvaneSendStatus", contract::kSendStatusIid},
      {"__Quorvane", contract::kQuorvaneEventsIid},
      {"__Quorvane before 1.1", contract::kQuorvaneEventsEarlierIid},
      {"_clsWindowID", contract::kWindowIDIid},
      {"record recogniser", component::kWindowIDRecordIid},
      {"control", com::kControlIid},
      {"control site", com::kControlSiteIid},
      {"property bag", com::kPropertyBagIid},
      {"run time library", com::runtime::kLibraryId},
      {"Collection", com::runtime::kCollectionIid},
      {"automation library", com::typelib::kAutomationLibraryId},
      {"IUnknown", com::IUnknown::kIid},
      {"IDispatch", com::IDispatch::kIid},
      {"IClassFactory", com::IClassFactory::kIid},
      {"IConnectionPointContainer", com::IConnectionPointContainer::kIid},
      {"IConnectionPoint", com::IConnectionPoint::kIid},
  };
  for (std::size_t i = 0; i < std::size(ids); ++i) {
    // Starting at i + 1 compares each pair once and no entry with itself: 21 entries make 210
    // comparisons.
    for (std::size_t j = i + 1; j < std::size(ids); ++j)
      EXPECT_NE(ids[i].second, ids[j].second) << ids[i].first << " and " << ids[j].first;
  }
}

}  // namespace
}  // namespace qv::testing
