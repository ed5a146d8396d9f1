// Finding a type library: read from a file of either kind, and an import found built in,
// through the registration, beside its importer or as the run time's own, with the
// version it asks for; and a file of the first format version, as older registrations
// left them.
#include "platform/com/library_locator.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/base/byte_writer.h"
#include "platform/com/automation_library.h"
#include "platform/com/runtime_library.h"
#include "platform/com/server.h"
#include "tests/platform/com/temp_registry.h"

namespace qv::com::typelib {
namespace {

using ::testing::HasSubstr;

constexpr Guid kImportedId = "{5A0C6E00-0000-4D00-8000-00000000F001}"_guid;
constexpr Guid kOtherId = "{5A0C6E00-0000-4D00-8000-00000000F002}"_guid;

// The smallest library these tests need: one dispatch interface, with the id and version left to
// the caller, since those are what the lookup judges.
Library libraryOf(const Guid& guid, std::uint16_t major, std::uint16_t minor) {
  Library library;
  library.name = u"Imported";
  library.guid = guid;
  library.major = major;
  library.minor = minor;
  TypeInfo type;
  type.kind = TypeKind::DispInterface;
  type.name = u"Thing";
  type.guid = "{5A0C6E00-0000-4D00-8000-00000000F011}"_guid;
  type.interfaces = {{u"IDispatch", 0}};
  library.types.push_back(type);
  return library;
}

std::string runTimePath() {
  // Asks for the module that contains this function, which gives the path of the run time loaded
  // in this process without the test knowing where it was built.
  return modulePathOf(&runtime::runtimeLibrary);
}

// One place set up, one import looked for from an importer in the test's folder.
struct LookupCase {
  // Becomes part of the test's name, so it must be unique and hold only characters GoogleTest
  // accepts there.
  const char* name;
  // Runs after the folder exists and before the lookup, so it can write files and register them.
  std::function<void(const std::string& folder, registry::Store& store)> arrange;
  ImportedLibrary import;
  // The location found, relative to the folder unless absolute, or "" for none.
  std::string found;
  const char* reason = "";  // part of the message when nothing is found
};

void write(const Library& library, const std::string& path) {
  // ASSERT_TRUE needs a function that returns void. A failure is recorded but leaves only this
  // helper, not the test that called it.
  ASSERT_TRUE(writeFile(library, path).ok());
}

void registerAt(registry::Store& store, const Guid& libid, const std::string& path,
                const std::string& module = {}) {
  ASSERT_TRUE(store
                  .update([&](registry::Contents& contents) {
                    // Replaces any record already under this id. The paths are stored as given and
                    // need not exist, which the rows with missing files rely on.
                    contents.typeLibs[libid] =
                        registry::TypeLibRecord{libid, u"Imported", 1, 2, 0, path, module};
                  })
                  .ok());
}

// Asks for version 1.2; most rows keep this import fixed and change what there is to find.
const ImportedLibrary kWanted{u"Imported", u"imported.qvtl", kImportedId, 1, 2};

// The version rule the rows pin down is the same major number and a minor number at least as high:
// for a wanted 1.2, a library with 1.5 serves while 1.1 and 2.2 do not. Rows with an empty
// location expect a failure whose message contains the reason given.
const LookupCase kLookups[] = {
    {"AutomationLibraryIsBuiltIn",
     [](const std::string&, registry::Store&) {},
     {u"stdole", u"stdole2.tlb", kAutomationLibraryId, 2, 0},
     std::string(kBuiltIn)},
    {"RegisteredFile",
     [](const std::string& folder, registry::Store& store) {
       // The file name differs from the one the import asks for, so a search beside the importer
       // would not find it and only the registration can lead here.
       write(libraryOf(kImportedId, 1, 2), folder + "/registered.qvtl");
       registerAt(store, kImportedId, folder + "/registered.qvtl");
     },
     kWanted, "registered.qvtl"},
    {"RegisteredModuleWhenItsFileIsGone",
     [](const std::string& folder, registry::Store& store) {
       // The registered file does not exist but the registered module does. Using a copy gives it
       // a path of its own, so the result can be told from the run time already loaded, which
       // would also match the id.
       std::filesystem::copy_file(runTimePath(), folder + "/runtime-copy.so");
       registerAt(store, runtime::kLibraryId, folder + "/gone.qvtl", folder + "/runtime-copy.so");
     },
     {u"QuorvaneRuntime", u"nothing-here.so", runtime::kLibraryId, 1, 0},
     "runtime-copy.so"},
    {"BesideTheImporter",
     [](const std::string& folder, registry::Store&) {
       // Nothing is registered here, so the file name in the import, looked up in the importer's
       // folder, is the one lead.
       write(libraryOf(kImportedId, 1, 2), folder + "/imported.qvtl");
     },
     kWanted, "imported.qvtl"},
    {"ANewerMinorVersionServes",
     [](const std::string& folder, registry::Store&) {
       write(libraryOf(kImportedId, 1, 5), folder + "/imported.qvtl");
     },
     kWanted, "imported.qvtl"},
    {"TheRunTimeThisProcessRunsOn",
     [](const std::string&, registry::Store&) {},
     {u"QuorvaneRuntime", u"libquorvane-runtime.so.1", runtime::kLibraryId, 1, 0},
     runTimePath()},
    {"AnOlderMinorVersionDoesNot",
     [](const std::string& folder, registry::Store&) {
       write(libraryOf(kImportedId, 1, 1), folder + "/imported.qvtl");
     },
     kWanted, "", "holds version 1.1"},
    {"NorAnotherMajorVersion",
     [](const std::string& folder, registry::Store&) {
       write(libraryOf(kImportedId, 2, 2), folder + "/imported.qvtl");
     },
     kWanted, "", "holds version 2.2"},
    {"NorAnotherLibraryUnderTheName",
     [](const std::string& folder, registry::Store&) {
       // The file name and version both match; the library id alone decides, and the message tells
       // which library was found instead.
       write(libraryOf(kOtherId, 1, 2), folder + "/imported.qvtl");
     },
     kWanted, "", "holds Imported {5A0C6E00-0000-4D00-8000-00000000F002}"},
    {"NorAFileThatIsNoLibrary",
     [](const std::string& folder, registry::Store&) {
       // Starts with the same four letters as a real library file and then goes wrong, so the
       // reader's own error has to show up in the lookup's message.
       std::ofstream(folder + "/imported.qvtl") << "QVTL but not really";
     },
     kWanted, "", "com: type library: "},
    {"NorARegistrationWhoseFilesAreGone",
     [](const std::string& folder, registry::Store& store) {
       // Neither registered path exists, and the message must get as far as naming the module, the
       // second one.
       registerAt(store, kImportedId, folder + "/gone.qvtl", folder + "/gone.ocx");
     },
     kWanted, "", "gone.ocx"},
    {"NothingAnywhere", [](const std::string&, registry::Store&) {}, kWanted, "",
     "not registered in"},
};

class ImportLookup : public ::testing::TestWithParam<LookupCase> {
 protected:
  // Declared before folder_, whose initializer uses its path; members are initialized in order of
  // declaration.
  TempRegistry registry_;
  std::string folder_ = registry_.path() + "/libraries";
};

TEST_P(ImportLookup, FindsTheImportWhereItIsOrSaysWhereItLooked) {
  const LookupCase& c = GetParam();
  // The rows write into this folder, so it has to exist before arrange runs.
  std::filesystem::create_directories(folder_);
  registry::Store store = registry::Store::fromEnvironment();
  c.arrange(folder_, store);
  // importer.ocx is not created by any row: the lookup needs its folder, not its contents.
  auto found = findImport(c.import, folder_ + "/importer.ocx", store);
  // Failure rows end inside this branch, so the code after it can rely on c.found having a first
  // character.
  if (c.found.empty()) {
    ASSERT_FALSE(found.ok()) << "found at " << found->location;
    EXPECT_THAT(found.error().message, HasSubstr("which is found nowhere"));
    EXPECT_THAT(found.error().message, HasSubstr(c.reason));
    return;
  }
  ASSERT_TRUE(found.ok()) << found.error().message;
  // An absolute path or the built-in marker is compared as it stands; any other location is taken
  // as relative to the test's folder.
  const std::string expected =
      c.found.front() == '/' || c.found == kBuiltIn ? c.found : folder_ + "/" + c.found;
  EXPECT_EQ(found->location, expected);
  EXPECT_EQ(found->library.guid, c.import.guid);
}

INSTANTIATE_TEST_SUITE_P(Places, ImportLookup, ::testing::ValuesIn(kLookups),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LibraryById, BuiltInRegisteredOrTheRunTimesOwn) {
  TempRegistry registry;
  // Nothing is registered in this test, so the first two libraries must be found without the
  // registry's help, and the third id has nowhere to come from.
  const registry::Store store = registry::Store::fromEnvironment();
  auto automation = findLibrary(kAutomationLibraryId, store);
  ASSERT_TRUE(automation.ok());
  EXPECT_EQ(automation->location, kBuiltIn);
  EXPECT_EQ(automation->library, automationLibrary());
  auto own = findLibrary(runtime::kLibraryId, store);
  ASSERT_TRUE(own.ok()) << own.error().message;
  EXPECT_EQ(own->location, runTimePath());
  EXPECT_EQ(own->library, runtime::runtimeLibrary());
  auto unknown = findLibrary(kOtherId, store);
  ASSERT_FALSE(unknown.ok());
  // With no import to describe, the id is what tells the caller which library was wanted.
  EXPECT_THAT(unknown.error().message, HasSubstr(kOtherId.toString()));
}

TEST(LibraryFromFile, TheRunTimeCarriesItsLibraryAsTheOnlyResource) {
  // Reads the module file from disk and compares it with what the code in memory reports, so the
  // resource stored in the file cannot drift from the library the run time describes.
  auto resources = resources::readModule(runTimePath());
  ASSERT_TRUE(resources.ok()) << resources.error().message;
  EXPECT_EQ(*resources, runtime::runtimeResources());
  auto library = readLibraryFrom(runTimePath());
  ASSERT_TRUE(library.ok()) << library.error().message;
  EXPECT_EQ(*library, runtime::runtimeLibrary());
}

TEST(LibraryFromFile, AFileOfNeitherKindIsRefusedWithItsName) {
  TempRegistry registry;
  const std::string path = registry.path() + "/plain.txt";
  std::ofstream(path) << "just text\n";
  auto library = readLibraryFrom(path);
  ASSERT_FALSE(library.ok());
  // The path has to be in the message because the caller may have tried several files.
  EXPECT_THAT(library.error().message, HasSubstr(path));
  EXPECT_FALSE(readLibraryFrom(registry.path() + "/absent.qvtl").ok());
}

// The first format, as registrations made before the tables were real left it: no vtable
// offsets and no plain interfaces.
class VersionOne : public base::ByteWriter {
 public:
  void string(std::u16string_view s) {
    // A string is stored as its count of UTF-16 units followed by the units, with no terminator;
    // an empty one is just a zero count.
    u32(static_cast<std::uint32_t>(s.size()));
    for (char16_t c : s)
      u16(c);
  }
  void guid(const Guid& g) { bytes(g.toBytes()); }
  // A type is its code, its number of pointer levels and a name, which is left empty for the plain
  // types used here.
  void type(VarType vt, std::uint8_t indirection) {
    u16(vt);
    u8(indirection);
    string(u"");
  }
  template <class Body>
  void record(Body&& body) {
    // A record starts with the length of its body, unknown until the body is written. Four bytes
    // are reserved and patched afterwards: with the record at offset 8 and 6 bytes of body, the
    // size is 18, and 18 - 8 - 4 gives 6. Nested records are patched first, so the outer length
    // covers them whole.
    const std::size_t at = size();
    u32(0);
    body();
    patch32(at, static_cast<std::uint32_t>(size() - at - 4));
  }

  // Writes the bytes by hand instead of using the library's writer, so the test keeps checking the
  // old layout whatever the writer does now. Fields have no tags, so their order and widths here
  // are the format, and a slip shifts all that follows.
  static std::vector<std::uint8_t> file(std::uint8_t typeKind) {
    VersionOne w;
    for (char c : {'Q', 'V', 'T', 'L'})
      w.u8(static_cast<std::uint8_t>(c));
    w.u16(1);
    w.u16(0);
    w.record([&] {
      w.string(u"Old");
      w.guid(kOtherId);
      w.u16(1);
      w.u16(0);
      w.u32(0);
      w.u16(0);
      w.string(u"");
      w.string(u"");
      w.u32(0);
      // A count comes before each list of records: one type here, then one member in it and one
      // parameter in that.
      w.u32(1);
      w.record([&] {
        // The one byte that differs between the two files the test reads.
        w.u8(typeKind);
        w.string(u"_Old");
        w.guid(kImportedId);
        w.u16(1);
        w.u16(0);
        w.u16(TYPEFLAG_FDUAL);
        w.string(u"");
        w.type(VT_VOID, 0);
        w.u32(0);
        w.u32(1);
        w.record([&] {
          w.string(u"Value");
          w.u32(0x68030000);
          w.u8(static_cast<std::uint8_t>(InvokeKind::PropertyGet));
          w.u16(0);
          w.type(VT_HRESULT, 0);
          w.string(u"");
          w.string(u"");
          w.u32(1);
          w.record([&] {
            w.string(u"");
            // The value travels through a pointer marked as the return value, while the member
            // itself returns VT_HRESULT, as methods of a dual interface do.
            w.type(VT_I4, 1);
            w.u16(PARAMFLAG_FOUT | PARAMFLAG_FRETVAL);
            w.u8(0);
          });
        });
      });
    });
    return w.take();
  }
};

TEST(FormatVersionOne, StillReadsWithoutTableOffsets) {
  auto library = read(VersionOne::file(static_cast<std::uint8_t>(TypeKind::DualInterface)));
  ASSERT_TRUE(library.ok()) << library.error().message;
  ASSERT_EQ(library->types.size(), 1u);
  ASSERT_EQ(library->types[0].members.size(), 1u);
  // This format stores no offsets, so the reader has to report -1 instead of a number that could
  // pass for a real slot.
  EXPECT_EQ(library->types[0].members[0].vtableOffset, -1);
  // The interface must still be recognized as dual even though its slots are unknown.
  EXPECT_THAT(format(*library), HasSubstr("dual interface _Old : IDispatch {"));
  // The same bytes with another type kind must be refused, so the reader checks the kind against
  // the format version as well as the layout.
  EXPECT_FALSE(read(VersionOne::file(static_cast<std::uint8_t>(TypeKind::Interface))).ok())
      << "the first format has no plain interfaces";
}

}  // namespace
}  // namespace qv::com::typelib
