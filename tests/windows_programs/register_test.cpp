// `quorvane register` and `unregister` on Windows call the module's own export, as regsvr32
// does, and say what came of it: the status and the line a person reads, for a module that
// answers yes, one that answers no, a library that is no module, and no file at all.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/process.h"
#include "tests/support/windows_child.h"

namespace qv::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string kQuorvane = besideThisProgram("quorvane.exe");
const std::string kProbe = besideThisProgram("register_probe.dll");

struct Registration {
  const char* name;
  std::string verb;
  std::string module;
  bool moduleFails = false;
  int status = 0;
  std::vector<std::string> lines;  // stdout
  std::string error;               // the one line of stderr, when it fails
  std::string ran;                 // what the module's log holds afterwards
};

class Register : public ::testing::TestWithParam<Registration> {};

TEST_P(Register, CallsTheModulesExportAndSaysWhatCameOfIt) {
  const Registration& row = GetParam();
  const std::string log =
      besideThisProgram("register-probe-" + std::to_string(base::processId()) + "-" + row.name);
  std::remove(log.c_str());
  _putenv_s("QUORVANE_PROBE_LOG", log.c_str());
  _putenv_s("QUORVANE_PROBE_FAIL", row.moduleFails ? "1" : "");

  const Finished finished = runToEnd({kQuorvane, row.verb, row.module});
  EXPECT_EQ(finished.status, row.status);
  EXPECT_EQ(finished.lines, row.lines);
  if (row.error.empty()) {
    EXPECT_THAT(finished.errors, IsEmpty());
  } else {
    EXPECT_THAT(finished.errors, ElementsAre(row.error));
  }
  std::stringstream ran;
  ran << std::ifstream(log).rdbuf();
  EXPECT_EQ(ran.str(), row.ran);
  std::remove(log.c_str());
}

const Registration kRegistrations[] = {
    {"Registers",
     "register",
     kProbe,
     false,
     0,
     {"registered " + kProbe},
     "",
     "DllRegisterServer\n"},
    {"Unregisters",
     "unregister",
     kProbe,
     false,
     0,
     {"unregistered " + kProbe},
     "",
     "DllUnregisterServer\n"},
    {"ModuleSaysNo",
     "register",
     kProbe,
     true,
     1,
     {},
     "quorvane: DllRegisterServer of " + kProbe + " failed (HRESULT 0x80004005)",
     "DllRegisterServer\n"},
    {"NoModule",
     "register",
     besideThisProgram("quorvane-runtime.dll"),
     false,
     1,
     {},
     "quorvane: " + besideThisProgram("quorvane-runtime.dll") +
         " is no component module: it has no DllRegisterServer",
     ""},
    {"NoFile",
     "unregister",
     besideThisProgram("missing.dll"),
     false,
     1,
     {},
     "quorvane: cannot load " + besideThisProgram("missing.dll") + " (Windows error 126)",
     ""},
};

INSTANTIATE_TEST_SUITE_P(Modules, Register, ::testing::ValuesIn(kRegistrations),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv::test
