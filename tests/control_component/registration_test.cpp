// Registering the built module: through the command as a person runs it, repeatedly, and
// while another process reads the store.
#include <gmock/gmock.h>

#include <cstdio>

#include "platform/com/registry.h"
#include "tests/control_component/component_fixture.h"
#include "tests/support/child_process.h"

namespace qv::testing {
namespace {

using ::testing::HasSubstr;

const std::string kCli = QUORVANE_PATH;

com::registry::Contents storeContents() {
  auto contents = com::registry::Store::fromEnvironment().load();
  EXPECT_TRUE(contents.ok());
  return contents.ok() ? *contents : com::registry::Contents{};
}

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
  EXPECT_EQ(contents.interfaces.size(), 5u);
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
  ASSERT_EQ(reader.readLine(), "ready");
  for (int round = 0; round < 40; ++round) {
    ASSERT_EQ(com::registerModule(kModulePath), com::S_OK);
    ASSERT_EQ(com::unregisterModule(kModulePath), com::S_OK);
  }
  ASSERT_EQ(com::registerModule(kModulePath), com::S_OK);
  reader.closeInput();
  const auto report = reader.readLine();
  ASSERT_TRUE(report.has_value());
  EXPECT_THAT(*report, HasSubstr(" torn 0 "));
  EXPECT_EQ(reader.wait(), 0);
  EXPECT_NE(storeContents().findProgId(component::kProgId), nullptr);
}

TEST_F(Registration, CommandsReadTheModuleFileWithoutRegisteringIt) {
  std::string typelib, listing;
  ASSERT_EQ(runCli({"typelib", kModulePath}, &typelib), 0);
  EXPECT_THAT(typelib, HasSubstr("library QuorvaneCTL"));
  EXPECT_THAT(typelib, HasSubstr("typedef _Quorvane Quorvane___v0;"));
  ASSERT_EQ(runCli({"resources", kModulePath}, &listing), 0);
  EXPECT_THAT(listing, HasSubstr("BITMAP          30000"));
  EXPECT_THAT(listing, HasSubstr("OriginalFilename   \"QuorvaneCTL.ocx\""));
  EXPECT_TRUE(storeContents().progIds.empty());
  EXPECT_NE(runCli({"typelib", "/nonexistent/QuorvaneCTL.ocx"}), 0);
}

}  // namespace
}  // namespace qv::testing
