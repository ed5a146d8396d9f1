// Registering the built module: through the command as a person runs it, repeatedly, and
// while another process reads the store.
#include <gmock/gmock.h>

#include <cstdio>
#include <filesystem>

#include "platform/com/registry.h"
#include "platform/com/type_library.h"
#include "tests/control_component/component_fixture.h"
#include "tests/support/child_process.h"

namespace qv::testing {
namespace {

using ::testing::HasSubstr;
using com::operator""_guid;

// The build supplies this path. A later test cuts it at its last slash and starts "quorvane" from
// the folder that remains, so it has to hold a folder and end in that file name.
const std::string kCli = QUORVANE_PATH;

// Loads the store afresh on each call, so a result is a snapshot that later commands do not
// change. A failed load is recorded as a test failure and gives empty contents, which lets the
// caller run on without dereferencing an error.
com::registry::Contents storeContents() {
  auto contents = com::registry::Store::fromEnvironment().load();
  EXPECT_TRUE(contents.ok());
  return contents.ok() ? *contents : com::registry::Contents{};
}

// Runs the command to its end and returns its exit status. Output is drained before the wait,
// because a child blocked on a full pipe would never exit. The text replaces what the caller's
// string held, with a newline put back after each line, so one string can serve several runs.
int runCli(const std::vector<std::string>& words, std::string* output = nullptr) {
  std::vector<std::string> argv{kCli};
  argv.insert(argv.end(), words.begin(), words.end());
  test::ChildProcess child(argv);
  child.closeInput();
  std::string lines;
  while (auto line = child.readLine())
    lines += *line + "\n";
  if (output)
    *output = lines;
  return child.wait();
}

// GoogleTest builds a new fixture object for each test, so each one gets its own registry_ and no
// test sees records that another left. Several tests rely on starting with an empty store.
class Registration : public DesktopTest {
 protected:
  TempRegistry registry_;
};

TEST_F(Registration, CommandRegistersWhatAContainerNeedsAndUnregistersIt) {
  std::string said;
  ASSERT_EQ(runCli({"register", kModulePath}, &said), 0);
  EXPECT_THAT(said, HasSubstr("registered " + kModulePath));
  const auto contents = storeContents();
  const auto* progId = contents.findProgId(component::kProgId);
  ASSERT_NE(progId, nullptr);
  EXPECT_EQ(progId->clsid, component::kQuorvaneClsid);
  const auto* control = contents.findClass(component::kQuorvaneClsid);
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(control->miscStatus, 0x00020191u);
  EXPECT_EQ(control->kind, com::registry::ClassKind::Control);
  EXPECT_EQ(control->defaultInterfaces,
            (std::vector<com::Guid>{component::kQuorvaneEarlierIid, component::kQuorvaneIid}));
  EXPECT_EQ(control->eventInterfaces, (std::vector<com::Guid>{component::kQuorvaneEventsEarlierIid,
                                                              component::kQuorvaneEventsIid}));
  EXPECT_EQ(control->toolboxBitmap, control->modulePath + ",30000");
  const auto* record = contents.findClass(component::kWindowIDClsid);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->miscStatus, 0u);
  EXPECT_TRUE(record->progId.empty());
  EXPECT_EQ(contents.interfaces.size(), 6u);
  ASSERT_EQ(contents.interfaces.count(component::kSendStatusIid), 1u);
  EXPECT_EQ(contents.interfaces.at(component::kSendStatusIid),
            (com::registry::InterfaceRecord{component::kSendStatusIid, u"IQuorvaneSendStatus",
                                            component::kLibraryId}));
  ASSERT_EQ(contents.typeLibs.count(component::kLibraryId), 1u);
  EXPECT_EQ(contents.typeLibs.at(component::kLibraryId).minor, 1);

  {
    auto made = com::createByProgId<com::IDispatch>(component::kProgId);
    ASSERT_TRUE(made.ok()) << made.error().message;
    made->as<com::IQvControl>()->Close();
  }

  ASSERT_EQ(runCli({"unregister", kModulePath}, &said), 0);
  EXPECT_THAT(said, HasSubstr("unregistered " + kModulePath));
  auto made = com::createByProgId<com::IDispatch>(component::kProgId);
  ASSERT_FALSE(made.ok());
  EXPECT_THAT(made.error().message, HasSubstr("\"QuorvaneCTL.Quorvane\" is not registered"));
  EXPECT_THAT(made.error().message, HasSubstr("quorvane register"));
}

// The second registration must leave the same records as the first, and the second unregistration
// must still answer S_OK although the first has already run. The four empty checks then show that
// nothing stays behind.
TEST_F(Registration, RegisteringAndUnregisteringTwiceLeaveTheStoreConsistent) {
  ASSERT_EQ(com::registerModule(kModulePath), com::S_OK);
  const auto once = storeContents();
  ASSERT_EQ(com::registerModule(kModulePath), com::S_OK);
  EXPECT_TRUE(storeContents().sameRecords(once));
  ASSERT_EQ(com::unregisterModule(kModulePath), com::S_OK);
  ASSERT_EQ(com::unregisterModule(kModulePath), com::S_OK);
  const auto after = storeContents();
  EXPECT_TRUE(after.progIds.empty());
  EXPECT_TRUE(after.classes.empty());
  EXPECT_TRUE(after.interfaces.empty());
  EXPECT_TRUE(after.typeLibs.empty());
}

TEST_F(Registration, AReaderInAnotherProcessNeverSeesHalfARegistration) {
  test::ChildProcess reader({QV_STORE_READER});
  // Waiting for "ready" makes sure the other process is up before the first change to the store.
  ASSERT_EQ(reader.readLine(), "ready");
  // Each round takes the store from empty to full and back. The reader looks for five records:
  // finding all of them counts as full, finding none counts as neither, and finding some counts as
  // torn, as does a failed load or a skipped line.
  for (int round = 0; round < 40; ++round) {
    ASSERT_EQ(com::registerModule(kModulePath), com::S_OK);
    ASSERT_EQ(com::unregisterModule(kModulePath), com::S_OK);
  }
  // The rounds end unregistered, so this last registration is what the final lookup in this test
  // finds.
  ASSERT_EQ(com::registerModule(kModulePath), com::S_OK);
  // The reader loops until its input ends and prints its report after that, so reading the report
  // before closing the input would wait forever.
  reader.closeInput();
  const auto report = reader.readLine();
  ASSERT_TRUE(report.has_value());
  // A report such as "reads 500 torn 0 full 12" passes. The other two counts depend on timing, so
  // they are not compared.
  EXPECT_THAT(*report, HasSubstr(" torn 0 "));
  EXPECT_EQ(reader.wait(), 0);
  EXPECT_NE(storeContents().findProgId(component::kProgId), nullptr);
}

TEST_F(Registration, CommandsReadTheModuleFileWithoutRegisteringIt) {
  std::string typelib, listing;
  ASSERT_EQ(runCli({"typelib", kModulePath}, &typelib), 0);
  EXPECT_THAT(typelib, HasSubstr("library QuorvaneCTL"));
  EXPECT_THAT(typelib, HasSubstr("typedef _Quorvane Quorvane___v0;"));
  // _Quorvane ends with Hwnd, as published; the status is the one member of its own interface.
  EXPECT_THAT(typelib, HasSubstr("HRESULT Hwnd([out, retval] long*);  // vtable offset 136, "
                                 "slot 17\n  };\n"));
  EXPECT_THAT(typelib, HasSubstr("dual interface IQuorvaneSendStatus : IDispatch {\n"
                                 "    [id(0x68030006), propget, flags(0x400) nonbrowsable]\n"
                                 "    HRESULT LastSendStatus([out, retval] long*);  // vtable "
                                 "offset 56, slot 7\n  };\n"));
  ASSERT_EQ(runCli({"resources", kModulePath}, &listing), 0);
  EXPECT_THAT(listing, HasSubstr("BITMAP          30000"));
  EXPECT_THAT(listing, HasSubstr("OriginalFilename   \"QuorvaneCTL.ocx\""));
  EXPECT_TRUE(storeContents().progIds.empty());
  EXPECT_NE(runCli({"typelib", "/nonexistent/QuorvaneCTL.ocx"}), 0);
}

// "quorvane typelib" on the module says where each library it imports was found, and the
// same command shows each of those libraries: by its file, or by its id for the built-in
// automation library.
TEST_F(Registration, TypelibShowsEveryLibraryTheModuleImports) {
  std::string module;
  ASSERT_EQ(runCli({"typelib", kModulePath}, &module), 0);
  // Drops the last slash and the file name, so "/a/b/QuorvaneCTL.ocx" gives "/a/b". The run time
  // library is expected in that same folder.
  const std::string folder = kModulePath.substr(0, kModulePath.rfind('/'));
  EXPECT_THAT(module, HasSubstr("// import stdole 2.0: built in\n"));
  EXPECT_THAT(module, HasSubstr("// import QuorvaneRuntime 1.0: " + folder +
                                "/libquorvane-runtime.so.1\n"));
  EXPECT_THAT(module, HasSubstr("HRESULT QVControls([out, retval] Collection**);"));

  std::string runtime;
  ASSERT_EQ(runCli({"typelib", folder + "/libquorvane-runtime.so.1"}, &runtime), 0);
  EXPECT_THAT(runtime, HasSubstr("library QuorvaneRuntime"));
  EXPECT_THAT(runtime, HasSubstr("dispinterface Collection : IDispatch {"));
  EXPECT_THAT(runtime, HasSubstr("// import stdole 2.0: built in\n"));

  std::string automation;
  ASSERT_EQ(runCli({"typelib", "{00020430-0000-0000-C000-000000000046}"}, &automation), 0);
  EXPECT_THAT(automation, HasSubstr("library stdole"));
  EXPECT_THAT(automation, HasSubstr("interface IDispatch : IUnknown {"));
  EXPECT_THAT(automation, HasSubstr("Invoke("));

  std::string byId;
  // Nothing in this test registers a module, so the command has to find the run time library by
  // its id without a record made here.
  ASSERT_EQ(runCli({"typelib", component::kRuntimeLibraryId.toString()}, &byId), 0);
  EXPECT_THAT(byId, HasSubstr("library QuorvaneRuntime"));
}

// Started by its bare name from another folder, with no store named and an empty home, the
// command finds its own prefix's store and the run time it carries: the loader names a
// program by what started it, which need not be a path at all.
TEST_F(Registration, TheCommandStartedByNameFindsItsPrefixAndItsRunTime) {
  const std::string folder = kCli.substr(0, kCli.rfind('/'));
  // The shell's exec and env both replace the process, so the status that wait() returns is the
  // command's own. PATH holds just the command's folder, and "cd /" keeps the working folder from
  // helping the search.
  test::ChildProcess child({"/bin/sh", "-c",
                            "cd / && exec env -u QUORVANE_REGISTRY_DIR -u XDG_DATA_HOME HOME='" +
                                registry_.path() + "' XDG_DATA_DIRS=/nonexistent PATH='" + folder +
                                "' quorvane typelib " + component::kLibraryId.toString()});
  child.closeInput();
  std::string said;
  while (auto line = child.readLine())
    said += *line + "\n";
  EXPECT_EQ(child.wait(), 0) << said;
  EXPECT_THAT(said, HasSubstr("library QuorvaneCTL"));
  // The match stops after the first slash: it asks for an absolute path without fixing the folder.
  EXPECT_THAT(said, HasSubstr("// import QuorvaneRuntime 1.0: /"));
}

// The command registers through the module tool beside it; without the tool it says so and
// where it looked, and answers no.
TEST_F(Registration, RegisteringWithoutTheModuleToolSaysWhereItLooked) {
  // The copy gets a folder of its own inside the test's temporary one, so no module tool lies
  // beside it.
  const std::filesystem::path alone = std::filesystem::path(registry_.path()) / "alone";
  std::filesystem::create_directories(alone);
  std::filesystem::copy_file(kCli, alone / "quorvane");
  test::ChildProcess child(
      {"/bin/sh", "-c",
       "exec '" + (alone / "quorvane").string() + "' register '" + kModulePath + "' 2>&1"});
  child.closeInput();
  // One line is read, so the complaint and the path that was tried must both stand in the first
  // line. The shell's 2>&1 brings error output into the same stream.
  const auto said = child.readLine();
  EXPECT_EQ(child.wait(), 1);
  ASSERT_TRUE(said.has_value());
  EXPECT_THAT(*said, HasSubstr("quorvane-module, which registers modules, is missing"));
  EXPECT_THAT(*said, HasSubstr((alone / "quorvane-module").string()));
  EXPECT_TRUE(storeContents().progIds.empty());
}

// A library that a client could not fully use is shown, and the command answers no with
// one line per import or type that nothing defines.
TEST_F(Registration, TypelibSaysWhatALibraryLacks) {
  // The library has three gaps: an import that exists nowhere, a member whose result type is
  // undefined, and a base interface whose library is not imported. It is written to a file first
  // because the command reads files.
  com::typelib::Library library;
  library.name = u"Broken";
  library.guid = "{5A0C6E00-0000-4D00-8000-00000000F101}"_guid;
  library.imports = {
      {u"Elsewhere", u"elsewhere.qvtl", "{5A0C6E00-0000-4D00-8000-00000000F102}"_guid, 1, 0}};
  com::typelib::TypeInfo type;
  type.kind = com::typelib::TypeKind::DispInterface;
  type.name = u"_Broken";
  type.interfaces = {{u"IDispatch", 0}};
  com::typelib::Member member;
  member.name = u"Thing";
  member.result = com::typelib::Type{com::VT_USERDEFINED, 1, u"Missing"};
  type.members = {member};
  library.types = {type};
  const std::string path = registry_.path() + "/broken.qvtl";
  ASSERT_TRUE(com::typelib::writeFile(library, path).ok());

  // Words after the script become $0 and $1, so both paths reach the command intact without being
  // quoted into the script text.
  test::ChildProcess child({"/bin/sh", "-c", "exec \"$0\" typelib \"$1\" 2>&1", kCli, path});
  child.closeInput();
  std::string lines;
  while (auto line = child.readLine())
    lines += *line + "\n";
  // The status is 1 even though the library was printed, so a script can tell an incomplete
  // library from a whole one.
  EXPECT_EQ(child.wait(), 1);
  EXPECT_THAT(lines, HasSubstr("library Broken"));
  EXPECT_THAT(lines, HasSubstr("imports Elsewhere {5A0C6E00-0000-4D00-8000-00000000F102} 1.0, "
                               "which is found nowhere"));
  EXPECT_THAT(lines, HasSubstr("type Missing (used by _Broken.Thing) is defined neither in "
                               "Broken nor in a library it imports"));
  // IDispatch comes from no import here either.
  EXPECT_THAT(lines, HasSubstr("type IDispatch (used by _Broken)"));
}

}  // namespace
}  // namespace qv::testing
