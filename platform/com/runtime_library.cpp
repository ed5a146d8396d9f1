#include "platform/com/runtime_library.h"

#include "platform/com/automation_library.h"

namespace qv::com::runtime {

namespace {

typelib::Library makeLibrary() {
  typelib::Library library;
  library.name = kLibraryName;
  library.guid = kLibraryId;
  library.major = kLibraryMajor;
  library.minor = kLibraryMinor;
  library.helpString = u"Quorvane run time";
  // The collection below names IDispatch as its base, which comes from this import.
  library.imports = {{u"stdole", u"stdole2.tlb", typelib::kAutomationLibraryId,
                      typelib::kAutomationMajor, typelib::kAutomationMinor}};
  typelib::TypeInfo collection;
  collection.kind = typelib::TypeKind::DispInterface;
  collection.name = u"Collection";
  collection.guid = kCollectionIid;
  collection.major = 1;
  collection.flags = TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FDISPATCHABLE;
  collection.interfaces = {{u"IDispatch", 0}};
  collection.members =
      typelib::membersFromDescs(kCollectionMembers, typelib::TypeKind::DispInterface);
  library.types.push_back(std::move(collection));
  return library;
}

}  // namespace

const typelib::Library& runtimeLibrary() {
  // Built on the first call, once even with several threads; the reference stays good until the
  // program ends.
  static const typelib::Library library = makeLibrary();
  return library;
}

std::vector<resources::Resource> runtimeResources() {
  return {{0, std::string(resources::kTypeTypeLib), 1, resources::kLanguageNeutral,
           typelib::serialize(runtimeLibrary())}};
}

}  // namespace qv::com::runtime
