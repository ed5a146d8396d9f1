// `quorvane typelib` and `resources` on Windows read what the system reads: the control
// module's library by its file and, once registered, by its identifier, every published id
// in it; its resources with the version block. A library or module that cannot be had answers
// 1 with one line that says why, as on Linux.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "control/quorvane_contract.h"
#include "platform/base/process.h"
#include "tests/support/windows_child.h"

namespace qv::test {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

namespace contract = control::contract;

// Constants in this file are set up from top to bottom, and kFailures further down copies several
// of them, so each one has to stand above the table that uses it.
const std::string kQuorvane = besideThisProgram("quorvane.exe");
const std::string kModule = besideThisProgram("QuorvaneCTL.ocx");
const std::string kLibraryId = contract::kLibraryId.toString();

// Puts a newline after every line, the last one too, so an expectation can span several lines or
// pin a row to its start with a leading "\n". No lines give an empty text.
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    text += line + "\n";
  }
  return text;
}

// The form in which the listing opens a member's attributes: id 1 gives "[id(0x00000001), ". The
// cast makes a negative id print as its eight two's complement digits, so -1 would read
// 0xffffffff. The result is 17 characters and a terminator, which the buffer holds.
std::string idText(contract::DispId id) {
  char text[24];
  std::snprintf(text, sizeof text, "[id(0x%08x), ", static_cast<unsigned>(id));
  return text;
}

// What every reading of the control's library shows, however it was found.
void expectControlLibrary(const Finished& typelib) {
  // A failed ASSERT leaves only this helper, not the test that called it. The command's own error
  // lines go into the failure message.
  ASSERT_EQ(typelib.status, 0) << joined(typelib.errors);
  EXPECT_THAT(typelib.errors, IsEmpty());
  const std::string text = joined(typelib.lines);
  EXPECT_THAT(text, HasSubstr("uuid(" + kLibraryId + "),\n  version(1.1),"));
  EXPECT_THAT(text, HasSubstr("library QuorvaneCTL\n"));
  // The opening bracket and the comma on the same line tie the match to a type's attributes; the
  // library's own uuid line ends after its comma and has no bracket directly before it.
  for (const com::Guid& type :
       {contract::kQuorvaneIid, contract::kQuorvaneClsid, contract::kQuorvaneEarlierIid,
        contract::kQuorvaneEventsIid, contract::kWindowIDIid, contract::kWindowIDClsid,
        contract::kSendStatusIid}) {
    EXPECT_THAT(text, HasSubstr("[uuid(" + type.toString() + "), ")) << type.toString();
  }
  namespace ids = contract::quorvane_id;
  // Only the number is looked for, anywhere in the listing; which member carries it is not
  // compared here.
  for (const contract::DispId id :
       {ids::kReceiveString, ids::kLocalWindowName, ids::kRequestAck, ids::kTargetWindowName,
        ids::kSendCmdString, ids::kCmdString, ids::kQVControls, ids::kHwnd,
        contract::send_status_id::kLastSendStatus, contract::window_id_id::kParentHwnd,
        contract::window_id_id::kWindowName, contract::window_id_id::kClass}) {
    EXPECT_THAT(text, HasSubstr(idText(id))) << idText(id);
  }
  // The table half as Linux shows it: Hwnd last, in its published slot.
  EXPECT_THAT(text, HasSubstr("dual interface _Quorvane : IDispatch {\n"));
  // Slots count from zero and a 64-bit pointer takes 8 bytes, so slot 17 lies at 17 * 8 = 136. The
  // closing brace in the expected text is what shows that no member follows Hwnd.
  EXPECT_THAT(text, HasSubstr("HRESULT Hwnd([out, retval] long*);  // vtable offset 136, "
                              "slot 17\n  };\n"));
  EXPECT_THAT(text, HasSubstr("typedef _Quorvane Quorvane___v0;"));
  // The events, without the IDispatch members the system lists a dispatch interface with.
  EXPECT_THAT(text, HasSubstr("dispinterface __Quorvane : IDispatch {\n"
                              "    [id(0x00000001), method, flags(0x0)]\n"
                              "    void MessageReceived([in] BSTR MessageText);\n"));
  // Searched for in the whole listing, so the dual interface must not repeat its inherited members
  // either.
  EXPECT_THAT(text, Not(HasSubstr("QueryInterface")));
  EXPECT_THAT(text, HasSubstr("defaultvalue(Nothing)] _clsWindowID** oDirectID"));
  // The text stops at the colon because what follows depends on the system that runs the test.
  EXPECT_THAT(text, HasSubstr("\n// import stdole 2.0: "));
}

TEST(Typelib, ShowsTheModulesLibraryWithEveryPublishedId) {
  expectControlLibrary(runToEnd({kQuorvane, "typelib", kModule}));
}

// Registered, the library is found by its identifier; unregistered, it is found nowhere.
TEST(Typelib, FindsTheLibraryByItsIdentifierWhileItIsRegistered) {
  // Registration is state of the system that outlives the command. The listing is therefore only
  // captured here, and the module is unregistered before anything in it is judged, so an
  // unexpected listing does not leave the registration behind.
  ASSERT_EQ(runToEnd({kQuorvane, "register", kModule}).status, 0);
  const Finished registered = runToEnd({kQuorvane, "typelib", kLibraryId});
  ASSERT_EQ(runToEnd({kQuorvane, "unregister", kModule}).status, 0);
  expectControlLibrary(registered);

  const Finished gone = runToEnd({kQuorvane, "typelib", kLibraryId});
  EXPECT_EQ(gone.status, 1);
  EXPECT_THAT(gone.lines, IsEmpty());
  // Exactly one line may be there, and it must name both registry roots.
  EXPECT_THAT(gone.errors,
              ElementsAre(AllOf(StartsWith("quorvane: com: type library " + kLibraryId +
                                           " is found nowhere: not registered in "
                                           "HKEY_CURRENT_USER\\Software\\Classes\\TypeLib\\"),
                                HasSubstr("nor in HKEY_LOCAL_MACHINE"))));
}

// One command line that must fail: the words follow the program's name, and a status of 2 also
// means that a second line is expected on stderr.
struct Failure {
  // Becomes the end of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char* name;
  std::vector<std::string> words;
  int status;
  std::string error;  // how the first line of stderr begins
};

// Each case runs in a process of its own, maybe beside another: each writes a file of its own.
const std::string kNoModule =
    besideThisProgram("not-a-module-" + std::to_string(base::processId()) + ".ocx");

class ComponentCommandFails : public ::testing::TestWithParam<Failure> {
 protected:
  // Runs once before the first case in a process, and the file stays until the last one is done,
  // as the cases only read it.
  static void SetUpTestSuite() {
    std::FILE* file = std::fopen(kNoModule.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("a text, which no loader takes for a module\n", file);
    std::fclose(file);
  }
  static void TearDownTestSuite() { std::remove(kNoModule.c_str()); }
};

TEST_P(ComponentCommandFails, WithLinuxsStatusAndOneLineThatSaysWhy) {
  const Failure& row = GetParam();
  std::vector<std::string> argv{kQuorvane};
  argv.insert(argv.end(), row.words.begin(), row.words.end());
  const Finished finished = runToEnd(argv);
  EXPECT_EQ(finished.status, row.status);
  EXPECT_THAT(finished.lines, IsEmpty());
  // This must stop the test when it fails, since front() of an empty vector is undefined.
  ASSERT_THAT(finished.errors, Not(IsEmpty()));
  EXPECT_THAT(finished.errors.front(), StartsWith(row.error));
  // A usage error adds the command's usage line.
  EXPECT_EQ(finished.errors.size(), row.status == 2 ? 2u : 1u) << joined(finished.errors);
}

// Nothing here creates this file; the cases that use it depend on its absence.
const std::string kMissing = besideThisProgram("missing.ocx");
const std::string kRunTime = besideThisProgram("quorvane-runtime.dll");
const std::string kPeer = besideThisProgram("single_peer.exe");

// TypelibOfTwo gives the same good module twice, so only the number of arguments can be at fault.
// Where an expected error ends in a colon and a space, the reason after it is left open.
const Failure kFailures[] = {
    {"UnknownLibraryId",
     {"typelib", "{0B1C2D3E-4F50-4617-8293-A4B5C6D7E8F9}"},
     1,
     "quorvane: com: type library {0B1C2D3E-4F50-4617-8293-A4B5C6D7E8F9} is found nowhere"},
    {"TypelibOfMissingModule",
     {"typelib", kMissing},
     1,
     "quorvane: com: cannot open " + kMissing + ": no such file"},
    {"ModuleWithoutLibrary",
     {"typelib", kRunTime},
     1,
     "quorvane: com: " + kRunTime + " carries no type library the system can read"},
    {"TypelibOfTwo",
     {"typelib", kModule, kModule},
     2,
     "quorvane typelib: give the path of exactly one module"},
    {"ResourcesOfMissingModule",
     {"resources", kMissing},
     1,
     "quorvane: cannot read the resources of " + kMissing + ": "},
    {"ResourcesOfNoModule",
     {"resources", kNoModule},
     1,
     "quorvane: cannot read the resources of " + kNoModule + ": "},
    {"ModuleWithoutResources",
     {"resources", kPeer},
     1,
     "quorvane: " + kPeer + " carries no resources"},
    {"ResourcesOfNothing",
     {"resources"},
     2,
     "quorvane resources: give the path of exactly one module"},
};

INSTANTIATE_TEST_SUITE_P(Commands, ComponentCommandFails, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Resources, ListsWhatTheModuleCarriesAndItsVersionBlock) {
  const Finished resources = runToEnd({kQuorvane, "resources", kModule});
  ASSERT_EQ(resources.status, 0) << joined(resources.errors);
  EXPECT_THAT(resources.errors, IsEmpty());
  const std::string text = joined(resources.lines);
  EXPECT_THAT(text, StartsWith("type               id language    bytes\n"));
  // The sizes of the type library and the version block are left open, while the bitmap's 760
  // bytes are fixed. The column spacing is part of each match.
  EXPECT_THAT(text, HasSubstr("\nTYPELIB             1    0x409 "));
  EXPECT_THAT(text, HasSubstr("\nBITMAP          30000    0x409      760\n"));
  EXPECT_THAT(text, HasSubstr("\nVERSION             1    0x409 "));
  // Only the first three parts of the file version are fixed; the fourth may change.
  EXPECT_THAT(text, HasSubstr("version block:\n  file version       1.0.0."));
  EXPECT_THAT(text, HasSubstr("  file type          0x2 (DLL)\n"));
  EXPECT_THAT(text, HasSubstr("  OriginalFilename   \"QuorvaneCTL.ocx\"\n"));
  EXPECT_THAT(text, HasSubstr("  OLESelfRegister    \"\"\n"));
}

}  // namespace
}  // namespace qv::test
