// The command's pieces that need no desktop, so that they run the same on every platform the
// command is built for: how it reads its words (the option parser is the C library's, and
// another platform's C library may read them otherwise) and how it writes what others chose.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/cli.h"
#include "tools/escape.h"

namespace qv::cli {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

const std::vector<OptionSpec> kSendOptions = {{"to", 't'}, {"file", 'f'}, {"json", 'j', false}};

Arguments parse(std::vector<std::string> words) {
  words.insert(words.begin(), "send");
  std::vector<char*> argv;
  for (std::string& word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  return parseArguments(static_cast<int>(words.size()), argv.data(), kSendOptions);
}

struct Parsed {
  const char* name;
  std::vector<std::string> words;
  std::string to;                 // the value of --to
  std::vector<std::string> rest;  // the words that are no options
  bool json = false;
};

class ArgumentsRead : public ::testing::TestWithParam<Parsed> {};

TEST_P(ArgumentsRead, AsTheUsageSays) {
  const Arguments args = parse(GetParam().words);
  EXPECT_EQ(args.option("to").value_or("(none)"), GetParam().to);
  EXPECT_THAT(args.words, ElementsAreArray(GetParam().rest));
  EXPECT_EQ(args.given("json"), GetParam().json);
}

const Parsed kParsed[] = {
    {"Spaced", {"--to", "Inbox", "hello"}, "Inbox", {"hello"}},
    {"Joined", {"--to=Inbox", "hello"}, "Inbox", {"hello"}},
    {"Short", {"-t", "Inbox", "hello"}, "Inbox", {"hello"}},
    {"ShortJoined", {"-tInbox", "hello"}, "Inbox", {"hello"}},
    // Options and words in any order.
    {"WordFirst", {"hello", "--to", "Inbox", "--json"}, "Inbox", {"hello"}, true},
    // A value may itself look like an option; after "--" everything is a word.
    {"DashedValue", {"--to", "--json"}, "--json", {}},
    {"AfterDoubleDash", {"--to", "Inbox", "--", "--json", "-t"}, "Inbox", {"--json", "-t"}},
    {"LoneDash", {"--to", "Inbox", "-"}, "Inbox", {"-"}},
    {"NonAscii",
     {"--to",
      "Gr\xC3\xBC\xC3\x9F"
      "e",
      "\xE2\x82\xAC"},
     "Gr\xC3\xBC\xC3\x9F"
     "e",
     {"\xE2\x82\xAC"}},
};

INSTANTIATE_TEST_SUITE_P(Words, ArgumentsRead, ::testing::ValuesIn(kParsed),
                         [](const auto& info) { return std::string(info.param.name); });

struct Refused {
  const char* name;
  std::vector<std::string> words;
  std::string message;
};

class ArgumentsRefused : public ::testing::TestWithParam<Refused> {};

TEST_P(ArgumentsRefused, NamingTheOptionAsWritten) {
  try {
    parse(GetParam().words);
    ADD_FAILURE() << "taken";
  } catch (const UsageError& error) {
    EXPECT_EQ(error.message, GetParam().message);
  }
}

const Refused kRefused[] = {
    {"UnknownLong", {"--colour", "red"}, "unknown option --colour"},
    {"UnknownLongWithValue", {"--colour=red"}, "unknown option --colour"},
    {"UnknownShort", {"-x"}, "unknown option -x"},
    {"MissingValue", {"--to"}, "option --to needs a value"},
    {"MissingShortValue", {"-t"}, "option -t needs a value"},
    {"ValueOfASwitch", {"--json=yes"}, "option --json takes no value"},
};

INSTANTIATE_TEST_SUITE_P(Words, ArgumentsRefused, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ArgumentsRead, HelpAndVersionAnywhere) {
  EXPECT_TRUE(parse({"--to", "Inbox", "--help"}).help);
  EXPECT_TRUE(parse({"-h"}).help);
  EXPECT_TRUE(parse({"hello", "--version"}).version);
  EXPECT_THAT(parse({}).words, IsEmpty());
}

TEST(ArgumentsRead, ASecondParseStartsAfresh) {
  parse({"--to", "One", "x"});
  EXPECT_THAT(parse({"y", "--to", "Two"}).words, ElementsAre("y"));
}

struct Escaped {
  const char* name;
  std::string text;
  std::string line;  // as escapeLine writes it
  std::string json;  // as jsonString writes it
};

class Escapers : public ::testing::TestWithParam<Escaped> {};

TEST_P(Escapers, WriteEachByteAsTheHelpSays) {
  EXPECT_EQ(escapeLine(GetParam().text), GetParam().line);
  EXPECT_EQ(jsonString(GetParam().text), GetParam().json);
}

const Escaped kEscaped[] = {
    {"Plain", "Inbox 1", "Inbox 1", "\"Inbox 1\""},
    {"Empty", "", "", "\"\""},
    {"Named", "a\\b\nc\td\re\x1B", "a\\\\b\\nc\\td\\re\\e",
     "\"a\\\\b\\u000ac\\u0009d\\u000de\\u001b\""},
    {"Quote", "say \"hi\"", "say \"hi\"", "\"say \\\"hi\\\"\""},
    {"OtherControls", std::string("\x01\x7F", 2) + "\xC2\x85", "\\x01\\x7f\\xc2\\x85",
     "\"\\u0001\\u007f\\u0085\""},
    // Characters of two, three and four bytes are kept as they are.
    {"MultiByte", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
     "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
    // A lone continuation byte, and the start of a three-byte character cut short by a space:
    // each malformed unit is one U+FFFD in JSON.
    {"Malformed", "\x80 \xE2\x82 x", "\\x80 \\xe2\\x82 x", "\"\xEF\xBF\xBD \xEF\xBF\xBD x\""},
    {"Nul", std::string("a\0b", 3), "a\\x00b", "\"a\\u0000b\""},
};

INSTANTIATE_TEST_SUITE_P(Texts, Escapers, ::testing::ValuesIn(kEscaped),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv::cli
