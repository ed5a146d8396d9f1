// The tokens a later copy sends in front of its message, read as strictly as they are
// written, and what the primary's window module makes of a startup id.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "control/api/activation.h"
#include "platform/qt/api/window/startup_notification.h"

namespace qv::api {
namespace {

const std::string kMark(kActivationMark);

void setVariable(const char* name, const char* value) {
#ifdef _WIN32
  // Windows takes an empty value for the variable's removal, which reads the same here.
  ASSERT_EQ(::_putenv_s(name, value), 0);
#else
  ASSERT_EQ(::setenv(name, value, 1), 0);
#endif
}

struct ParseCase {
  const char* name;
  std::string text;
  bool taken;
  std::string xdgToken = {};
  std::string startupId = {};
  std::string message = {};
};

const ParseCase kParseCases[] = {
    {"BothTokens", kMark + "3:tok9:sn_TIME42hello", true, "tok", "sn_TIME42", "hello"},
    {"OnlyTheStartupId", kMark + "0:2:idhi", true, "", "id", "hi"},
    {"OnlyTheToken", kMark + "1:t0:x", true, "t", "", "x"},
    // The message is whatever follows, the other forms' marks and counts included.
    {"AroundACommandLine",
     kMark + "1:t0:\xC2\xA7"
             "ARGUMENTS:1:/",
     true, "t", "",
     "\xC2\xA7"
     "ARGUMENTS:1:/"},
    {"MessageThatLooksLikeCounts", kMark + "1:t0:5:abcde", true, "t", "", "5:abcde"},
    {"LongestToken", kMark + "1024:" + std::string(1024, 'a') + "0:m", true, std::string(1024, 'a'),
     "", "m"},
    {"MultiByteToken",
     kMark + "2:\xC3\xA9"
             "0:m",
     true, "\xC3\xA9", "", "m"},
    {"NoMessage", kMark + "1:t0:", false},
    {"NoToken", kMark + "0:0:m", false},
    {"OneCountOnly", kMark + "1:tm", false},
    {"NoCounts", kMark + "hello", false},
    {"MarkAlone", kMark, false},
    {"LeadingZero", kMark + "01:t0:m", false},
    {"CountPastTheEnd", kMark + "9:t0:m", false},
    {"CountNotDecimal", kMark + "x:t0:m", false},
    {"FiveDigitCount", kMark + "00001:t0:m", false},
    {"TooLong", kMark + "1025:" + std::string(1025, 'a') + "0:m", false},
    {"NewlineInToken", kMark + "3:a\nb0:m", false},
    {"TabInToken",
     kMark + "0:3:a\tb"
             "m",
     false},
    {"DeleteInToken",
     kMark + "3:a\x7F"
             "b0:m",
     false},
    {"TokenCutsACharacter",
     kMark + "1:\xC3\xA9"
             "0:m",
     false},
    {"MarkInAnotherCase",
     "\xC2\xA7"
     "activation:1:t0:m",
     false},
    {"PlainMessage", "hello", false},
};

class ActivationParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ActivationParse, TakesOnlyTheWrittenForm) {
  const ParseCase& c = GetParam();
  const auto parsed = parseActivation(c.text);
  ASSERT_EQ(parsed.has_value(), c.taken);
  if (!parsed) {
    return;
  }
  EXPECT_EQ(parsed->activation.xdgToken, c.xdgToken);
  EXPECT_EQ(parsed->activation.startupId, c.startupId);
  EXPECT_EQ(parsed->message, c.message);
  // What is taken is what the writer writes for it, and nothing else writes it.
  EXPECT_EQ(withActivation(parsed->activation, parsed->message), c.text);
}

INSTANTIATE_TEST_SUITE_P(Texts, ActivationParse, ::testing::ValuesIn(kParseCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ActivationWrite, LeavesOutWhatCannotTravelAndAddsNothingWithoutAToken) {
  EXPECT_EQ(withActivation({}, "plain"), "plain");
  EXPECT_EQ(withActivation({"bad\ntoken", ""}, "plain"), "plain");
  EXPECT_EQ(withActivation({std::string(1025, 'a'), "id"}, "m"), kMark + "0:2:idm");
  EXPECT_EQ(withActivation({"caf\xE9", "id"}, "m"), kMark + "0:2:idm");
  EXPECT_TRUE(isActivationText(withActivation({"t", ""}, "m")));
}

// A token set now goes as it is, one that cannot travel not at all. (What the process started
// with goes when a toolkit has taken a variable out since: the later copy under QApplication
// in the window manager's test.)
TEST(ActivationWrite, ReadsTheEnvironmentAtEachSend) {
  setVariable("XDG_ACTIVATION_TOKEN", "now");
  setVariable("DESKTOP_STARTUP_ID", "id_TIME5");
  Activation read = activationFromEnvironment();
  EXPECT_EQ(read.xdgToken, "now");
  EXPECT_EQ(read.startupId, "id_TIME5");
  setVariable("XDG_ACTIVATION_TOKEN", "bad\x01");
  setVariable("DESKTOP_STARTUP_ID", "");
  read = activationFromEnvironment();
  EXPECT_EQ(read.xdgToken, "");
  EXPECT_EQ(read.startupId, "");
  setVariable("XDG_ACTIVATION_TOKEN", "");
}

}  // namespace
}  // namespace qv::api

namespace quorvane::qt::window {
namespace {

TEST(StartupNotification, TheLaunchTimeIsTheIdsLastTimeField) {
  const std::pair<const char*, std::uint32_t> cases[] = {
      {"openbox-1234-host-xterm-0_TIME8812", 8812},
      {"a_TIME1_TIME2", 2},
      {"a_TIME4294967295", 4294967295u},
      {"a_TIME4294967296", 0},
      {"a_TIME99999999999", 0},
      {"a_TIME", 0},
      {"a_TIME12x", 0},
      {"a_TIME-5", 0},
      {"no time", 0},
      {"", 0},
  };
  for (const auto& [id, time] : cases) {
    EXPECT_EQ(launchTime(id), time) << id;
  }
}

TEST(StartupNotification, TheRemoveMessageQuotesWhatNeedsItAndGoesInPieces) {
  EXPECT_EQ(removeMessage("id_TIME1"), std::string("remove: ID=id_TIME1\0", 20));
  EXPECT_EQ(removeMessage("a b\"c\\"), std::string("remove: ID=\"a b\\\"c\\\\\"\0", 22));
  const auto pieces = messagePieces(removeMessage("id_TIME1234"));
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0], "remove: ID=id_TIME12");
  EXPECT_EQ(pieces[1], std::string("34\0", 3) + std::string(17, '\0'));
}

}  // namespace
}  // namespace quorvane::qt::window
