/*
 * Checks the registry's text form and the store that keeps it on disk: records are serialized,
 * parsed back and compared, then written with Store::update and read with Store::load. Tests that
 * use Store::fromEnvironment or Store::searchPath must set the environment variables first,
 * because the folders come from them. The path tests build a Store directly on a folder inside a
 * scratch tree. The last test forks processes that find the same store through the environment
 * variable they inherit.
 */
#include "platform/com/registry.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/com/temp_registry.h"

namespace qv::com::registry {
namespace {

// Adds n to the first GUID field, so distinct numbers give distinct ids: 1 gives {7E570001-...}
// and 10 gives {7E57000A-...}.
Guid numberedGuid(std::uint32_t n) {
  Guid g = "{7E570000-0000-4000-8000-000000000000}"_guid;
  g.data1 += n;
  return g;
}

// Pairs a control that has most fields filled with a class that has few, so a round trip covers
// both written and defaulted values.
Contents sampleContents() {
  Contents contents;
  ClassRecord control;
  control.clsid = numberedGuid(1);
  control.name = u"Quorvane";
  control.progId = u"Test.Control";
  // Tabs separate fields, a newline ends a record and a percent sign starts an escape in the text
  // form. Written raw, this path would split its record, so it comes back intact only if those
  // characters are escaped.
  control.modulePath = "/tmp/odd\tfolder/100%/\u00e9\nname.ocx";
  control.kind = ClassKind::Control;
  control.miscStatus = 0x00020191;
  control.defaultInterfaces = {numberedGuid(10), numberedGuid(11)};
  control.eventInterfaces = {numberedGuid(12), numberedGuid(13)};
  // Carries the same awkward characters into a second field.
  control.toolboxBitmap = control.modulePath + ",30000";
  control.typeLib = numberedGuid(20);
  contents.classes[control.clsid] = control;
  ClassRecord record;
  record.clsid = numberedGuid(2);
  record.name = u"clsWindowID";
  record.modulePath = "/m.ocx";
  record.defaultInterfaces = {numberedGuid(14)};
  contents.classes[record.clsid] = record;
  // The ProgID has a record of its own beside the class's progId field, and it is this record that
  // findProgId looks for.
  contents.putProgId({u"Test.Control", control.clsid});
  contents.interfaces[numberedGuid(10)] = {numberedGuid(10), u"Control___v0", numberedGuid(20)};
  contents.typeLibs[numberedGuid(20)] = {numberedGuid(20), u"TestLib", 1, 1, 0,
                                         "/t/lib.qvtl",    "/m.ocx"};
  return contents;
}

// The lookup uses a different case from the stored name. It must still match, and must return the
// spelling that was stored.
TEST(RegistryText, RecordsRoundTripWithAwkwardCharacters) {
  const Contents contents = sampleContents();
  const Contents back = parse(serialize(contents));
  EXPECT_EQ(back.skippedLines, 0u);
  EXPECT_TRUE(back.sameRecords(contents)) << serialize(back);
  ASSERT_NE(back.findProgId(u"test.CONTROL"), nullptr);
  EXPECT_EQ(back.findProgId(u"test.CONTROL")->progId, u"Test.Control");
}

// Each of the first seven added lines is broken in one way: a bad GUID, an unknown kind, a bad
// clsid, an incomplete typelib, a bad escape, an unknown record type, and a word with no key. The
// eighth is good although it has an extra field and no newline at its end.
TEST(RegistryText, MalformedLinesAreSkippedAndCounted) {
  const std::string text = serialize(sampleContents()) +
                           "class\tnot-a-guid\tkind=control\n"
                           "class\t{7E570009-0000-4000-8000-000000000000}\tkind=gadget\n"
                           "progid\tX.Y\tclsid={broken}\n"
                           "typelib\t{7E570021-0000-4000-8000-000000000000}\tversion=1\n"
                           "interface\t{7E570022-0000-4000-8000-000000000000}\tname=%zz\n"
                           "mystery\tkey\tfield=1\n"
                           "lonely\n"
                           "progid\tA.B\tclsid={7E570001-0000-4000-8000-000000000000}\tfuture=1";
  const Contents back = parse(text);
  EXPECT_EQ(back.skippedLines, 7u);
  // Both classes come from the sample; neither of the broken class lines may leave a partial
  // record behind.
  EXPECT_EQ(back.classes.size(), 2u);
  EXPECT_NE(back.findProgId(u"A.B"), nullptr);  // unknown fields are ignored, not fatal
}

// The folder exists but nothing has been written to it, and load must report that as success with
// no records, not as an error. The Store is made after TempRegistry because the constructor sets
// the variable that fromEnvironment reads.
TEST(RegistryStore, AbsentStoreIsEmptyAndUpdatesPersist) {
  TempRegistry temp;
  const Store store = Store::fromEnvironment();
  EXPECT_EQ(store.directory(), temp.path());
  Result<Contents> empty = store.load();
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->classes.empty());
  ASSERT_TRUE(store.update([](Contents& c) { c = sampleContents(); }));
  Result<Contents> loaded = store.load();
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->sameRecords(sampleContents()));
}

// Checks the order of precedence: the override, then XDG_DATA_HOME, then .local/share under HOME.
// Variables set twice here still get their first values back, since ScopedEnvironment restores in
// reverse order.
TEST(RegistryStore, FollowsTheDataHomeWhenNotOverridden) {
  ScopedEnvironment env;
  env.set("QUORVANE_REGISTRY_DIR", nullptr);
  env.set("XDG_DATA_HOME", "/data/home");
  env.set("HOME", "/home/someone");
  EXPECT_EQ(Store::fromEnvironment().directory(), "/data/home/quorvane/registry");
  env.set("XDG_DATA_HOME", nullptr);
  EXPECT_EQ(Store::fromEnvironment().directory(), "/home/someone/.local/share/quorvane/registry");
  // The trailing slash is dropped, so both spellings name one directory.
  env.set("QUORVANE_REGISTRY_DIR", "/override/");
  EXPECT_EQ(Store::fromEnvironment().directory(), "/override");
}

// A folder tree of the test's own, removed afterwards.
class Scratch {
 public:
  // The process id keeps parallel test runs apart and the counter keeps objects within one process
  // apart: process 4321 gets qv-stores-4321-1, then qv-stores-4321-2.
  Scratch() {
    path_ = std::filesystem::temp_directory_path() /
            ("qv-stores-" + std::to_string(getpid()) + "-" + std::to_string(++count_));
    std::filesystem::create_directories(path_);
  }
  ~Scratch() {
    // The error_code overload reports a failed removal here instead of throwing out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // Returns a string, so a result can be joined with + directly; / binds tighter, so scratch / "a"
  // + ":" appends the colon to the finished path. An empty right side yields the folder with a
  // trailing slash.
  std::string operator/(const std::string& relative) const { return (path_ / relative).string(); }

 private:
  static inline int count_ = 0;
  std::filesystem::path path_;
};

// Keeps the search order, so comparing the result checks order and duplicates as well as
// membership.
std::vector<std::string> folders(const std::vector<Store>& stores) {
  std::vector<std::string> result;
  for (const Store& store : stores)
    result.push_back(store.directory());
  return result;
}

TEST(RegistrySearch, OverrideUserThenDataDirsEachOnceAndOnlyWhereTheyExist) {
  Scratch scratch;
  std::filesystem::create_directories(scratch / "system/quorvane/registry");
  std::filesystem::create_directories(scratch / "local/quorvane/registry");
  ScopedEnvironment env;
  env.set("QUORVANE_REGISTRY_DIR", nullptr);
  env.set("XDG_DATA_HOME", (scratch / "home").c_str());
  // Five entries go in: local, a relative path, a folder that doesn't exist, system, and local
  // again. Only local and system remain, in that order, and the repeat adds nothing.
  const std::string dataDirs = scratch / "local" + ":relative/ignored:" + scratch / "missing" +
                               ":" + scratch / "system" + ":" + scratch / "local";
  env.set("XDG_DATA_DIRS", dataDirs.c_str());

  std::vector<std::string> searched = folders(Store::searchPath());
  // The run time's own store comes first where it exists (a build tree's); it is not ours.
  const std::string mine = scratch / "";
  // The prefix ends in a slash, so a sibling tree whose name merely begins with the same
  // characters doesn't match.
  std::erase_if(searched, [&](const std::string& folder) { return !folder.starts_with(mine); });
  EXPECT_EQ(searched, (std::vector<std::string>{scratch / "home/quorvane/registry",
                                                scratch / "local/quorvane/registry",
                                                scratch / "system/quorvane/registry"}))
      << "the user's store is searched even before it exists, since registering creates it";

  // The override replaces the whole search path. The result isn't filtered this time, so an
  // additional store of any origin would fail the comparison, and the folder is listed although it
  // was never created.
  env.set("QUORVANE_REGISTRY_DIR", (scratch / "override").c_str());
  EXPECT_EQ(folders(Store::searchPath()), (std::vector<std::string>{scratch / "override"}));
}

TEST(RegistrySearch, DataDirsDefaultToTheSystemFolders) {
  ScopedEnvironment env;
  env.set("QUORVANE_REGISTRY_DIR", nullptr);
  env.set("XDG_DATA_DIRS", nullptr);
  // Which system folders exist depends on the machine, so this only limits what may appear under
  // /usr/; an empty list passes.
  for (const std::string& folder : folders(Store::searchPath())) {
    EXPECT_TRUE(!folder.starts_with("/usr/") || folder == "/usr/local/share/quorvane/registry" ||
                folder == "/usr/share/quorvane/registry")
        << folder;
  }
}

TEST(RegistryPaths, AStoreUnderAPrefixKeepsThePrefixsFilesRelativeSoThePrefixCanMove) {
  Scratch scratch;
  // Three levels above this folder is the prefix itself, which is where the ../../../ in the
  // written module path comes from.
  const Store store(scratch / "prefix/share/quorvane/registry");
  const std::string module = scratch / "prefix/lib/x86_64-linux-gnu/quorvane/Thing.ocx";
  const std::string elsewhere = "/opt/other/Thing.ocx";
  ASSERT_TRUE(store.update([&](Contents& contents) {
    ClassRecord inside;
    inside.clsid = numberedGuid(1);
    inside.modulePath = module;
    inside.toolboxBitmap = module + ",30000";
    contents.classes[inside.clsid] = inside;
    ClassRecord outside;
    outside.clsid = numberedGuid(2);
    outside.modulePath = elsewhere;
    contents.classes[outside.clsid] = outside;
  }));

  // Reads the raw file because load turns relative paths back into absolute ones and would hide
  // the form they were written in.
  std::ifstream records(store.recordsPath());
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string text((std::istreambuf_iterator<char>(records)),
                         std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("module=../../../lib/x86_64-linux-gnu/quorvane/Thing.ocx"), std::string::npos)
      << text;
  EXPECT_NE(text.find("module=/opt/other/Thing.ocx"), std::string::npos) << text;
  Contents read = store.load().value();
  EXPECT_EQ(read.findClass(numberedGuid(1))->modulePath, module);
  EXPECT_EQ(read.findClass(numberedGuid(1))->toolboxBitmap, module + ",30000");
  EXPECT_EQ(read.findClass(numberedGuid(2))->modulePath, elsewhere);

  // Nothing is rewritten after the move. The unchanged relative path, taken from the store's new
  // folder, must lead to moved/lib.
  std::filesystem::rename(scratch / "prefix", scratch / "moved");
  const Store moved(scratch / "moved/share/quorvane/registry");
  EXPECT_EQ(moved.load().value().findClass(numberedGuid(1))->modulePath,
            scratch / "moved/lib/x86_64-linux-gnu/quorvane/Thing.ocx");
}

// Without the share/quorvane/registry layout, stored returns its argument unchanged, even with ..
// in it. A relative path is still resolved against the store's folder: registry plus ../lib
// becomes lib beside it.
TEST(RegistryPaths, AStoreOfNoPrefixKeepsPathsAsTheyAre) {
  Scratch scratch;
  const Store store(scratch / "registry");
  EXPECT_EQ(store.stored(scratch / "registry/../lib/Thing.ocx"),
            scratch / "registry/../lib/Thing.ocx");
  EXPECT_EQ(store.resolved("../lib/Thing.ocx"), scratch / "lib/Thing.ocx");
}

// Waits for a child against a deadline; a child still running then is killed.
int waitForChild(pid_t child) {
  // Returns the child's own exit status, 100 if it ended by a signal, or 101 if it ran past the
  // deadline. The children below exit with 0 to 3, so the cases stay distinct.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    // WNOHANG makes waitpid return 0 while the child still runs, so the loop polls instead of
    // blocking beyond the deadline.
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(child, SIGKILL);
  // Collects the killed child so that it doesn't stay behind as a zombie.
  waitpid(child, &status, 0);
  return 101;
}

// Writer 0 uses numbers 1000 to 1024 and writer 3 uses 4000 to 4024, so no two records share an id
// and exactly 4 * 25 = 100 must remain. A child reports failure through its exit code, because
// gtest results recorded in a forked process never reach the parent.
TEST(RegistryStore, ConcurrentWritersLoseNothingAndReadersNeverSeeHalfAStore) {
  TempRegistry temp;
  constexpr int kWriters = 4;
  constexpr int kRecordsEach = 25;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const Store store = Store::fromEnvironment();
      for (int i = 0; i < kRecordsEach; ++i) {
        // Adds one record to the contents it is handed. If two processes could start from the same
        // contents, the later write would drop the earlier record and the final count would fall
        // short.
        const Status written = store.update([&](Contents& c) {
          ClassRecord r;
          r.clsid = numberedGuid(static_cast<std::uint32_t>(1000 * (w + 1) + i));
          r.modulePath = std::string(200, 'm');  // long lines make a torn read likelier
          c.classes[r.clsid] = r;
        });
        if (!written)
          _exit(1);
      }
      // A child must not return from the test body: that would destroy its copy of temp, delete
      // the folder the other processes use, and go on to run further tests.
      _exit(0);
    }
    children.push_back(child);
  }
  const pid_t reader = fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    const Store store = Store::fromEnvironment();
    std::size_t seen = 0;
    for (int i = 0; i < 400; ++i) {
      Result<Contents> c = store.load();
      // A skipped line here means the reader met a record that was only partly written.
      if (!c || c->skippedLines != 0)
        _exit(2);
      // Records only ever accumulate, so a later read never holds fewer.
      if (c->classes.size() < seen)
        _exit(3);
      seen = c->classes.size();
    }
    _exit(0);
  }
  // EXPECT rather than ASSERT, so a failed child doesn't end the test while others still work in
  // the folder that temp removes.
  for (pid_t child : children)
    EXPECT_EQ(waitForChild(child), 0);
  EXPECT_EQ(waitForChild(reader), 0);

  Result<Contents> final = Store::fromEnvironment().load();
  ASSERT_TRUE(final);
  EXPECT_EQ(final->classes.size(), static_cast<std::size_t>(kWriters * kRecordsEach));
  EXPECT_EQ(final->skippedLines, 0u);
}

}  // namespace
}  // namespace qv::com::registry
