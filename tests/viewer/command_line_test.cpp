/*
 * Checks how program arguments become one request: a run with files, a kind of help, the version,
 * or a fault. A table sends each word list through readCommandLine with a fixed working folder and
 * compares the request, the files and the fault text. Separate tests take away the working folder,
 * join single names to a folder, and count the arguments that come before the end of options.
 */
#include "viewer/command_line.h"

#include <gtest/gtest.h>

namespace qv::viewer {
namespace {

using Ask = CommandLine::Ask;

struct Words {
  // Becomes the end of the test's name, so it must be unique in the table and hold only letters,
  // digits or underscores.
  const char* what;
  QStringList words;  // after the program's name
  Ask ask;
  QStringList files;  // on a run
  // Null means the fault text must be empty.
  const char* fault;  // part of the fault's text
};

class ReadCommandLine : public ::testing::TestWithParam<Words> {};

TEST_P(ReadCommandLine, FilesComeOutAbsoluteAndNeverAsOptions) {
  const CommandLine line =
      readCommandLine(QStringList{"/usr/bin/Solodoc"} + GetParam().words, "/home/u/notes");
  EXPECT_EQ(line.ask, GetParam().ask);
  // Files count only on a run: "a.txt --help" must give no files at all, though a name came first.
  EXPECT_EQ(line.files, GetParam().ask == Ask::Run ? GetParam().files : QStringList());
  if (GetParam().fault != nullptr) {
    EXPECT_TRUE(line.fault.contains(GetParam().fault)) << line.fault.toStdString();
  } else {
    EXPECT_TRUE(line.fault.isEmpty()) << line.fault.toStdString();
  }
}

// Relative names are joined to the folder but not tidied, so "sub/../b.txt" keeps its dots. Only
// the first "--" ends the options; a second one is a file name like any other.
INSTANTIATE_TEST_SUITE_P(
    Words, ReadCommandLine,
    ::testing::Values(Words{"None", {}, Ask::Run, {}, nullptr},
                      Words{"Absolute", {"/tmp/a b.txt"}, Ask::Run, {"/tmp/a b.txt"}, nullptr},
                      Words{"Relative",
                            {"a.txt", "sub/../b.txt", "./c.txt"},
                            Ask::Run,
                            {"/home/u/notes/a.txt", "/home/u/notes/sub/../b.txt",
                             "/home/u/notes/./c.txt"},
                            nullptr},
                      Words{"DashNamesAfterTheEnd",
                            {"--", "-v", "--help", "--"},
                            Ask::Run,
                            {"/home/u/notes/-v", "/home/u/notes/--help", "/home/u/notes/--"},
                            nullptr},
                      Words{"NamesBeforeAndAfterTheEnd",
                            {"a.txt", "--", "-b.txt"},
                            Ask::Run,
                            {"/home/u/notes/a.txt", "/home/u/notes/-b.txt"},
                            nullptr},
                      Words{"Help", {"a.txt", "--help"}, Ask::Help, {}, nullptr},
                      Words{"ShortHelp", {"-h"}, Ask::Help, {}, nullptr},
                      Words{"HelpAll", {"--help-all"}, Ask::HelpAll, {}, nullptr},
                      Words{"Version", {"-v"}, Ask::Version, {}, nullptr},
                      // A word of one dash is one option: "-verbose" does not hold -v.
                      Words{"OneDashWord", {"-verbose"}, Ask::Fault, {}, "'verbose'"},
                      Words{"DashName", {"-notes.txt"}, Ask::Fault, {}, "goes after \"--\""},
                      Words{"UnknownLongOption", {"--bogus=1"}, Ask::Fault, {}, "bogus"},
                      Words{"EmptyName", {"--", ""}, Ask::Fault, {}, "empty file name"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(ReadCommandLineWithoutAWorkingFolder, TakesAbsoluteNamesAndRefusesRelativeOnes) {
  EXPECT_EQ(readCommandLine({"Solodoc", "/tmp/a.txt"}, {}).files, QStringList{"/tmp/a.txt"});
  // One relative name is enough to turn the whole line into a fault, even after a good absolute
  // one.
  const CommandLine relative = readCommandLine({"Solodoc", "/tmp/a.txt", "b.txt"}, {});
  EXPECT_EQ(relative.ask, Ask::Fault);
  EXPECT_TRUE(relative.fault.contains("\"b.txt\"")) << relative.fault.toStdString();
  EXPECT_TRUE(relative.fault.contains("working folder is gone")) << relative.fault.toStdString();
}

TEST(AbsoluteFileName, JoinsOnceAtTheRoot) {
  EXPECT_EQ(absoluteFileName("a.txt", "/"), "/a.txt");
  // A folder that already ends in a slash gets no second one.
  EXPECT_EQ(absoluteFileName("a.txt", "/home/u/"), "/home/u/a.txt");
  EXPECT_EQ(absoluteFileName("/etc/x", "/home/u"), "/etc/x");
}

TEST(QtArgumentCount, StopsBeforeTheFirstEndOfOptions) {
  char program[] = "Solodoc";
  char display[] = "-display";
  char name[] = ":1";
  char end[] = "--";
  char file[] = "-reverse";
  char* argv[] = {program, display, name, end, file, end, nullptr};
  // The first "--" stands at index 3, so three of the six arguments are counted. With a count of 3
  // there is no end in range and all three stay.
  EXPECT_EQ(qtArgumentCount(6, argv), 3);
  EXPECT_EQ(qtArgumentCount(3, argv), 3);
}

}  // namespace
}  // namespace qv::viewer
