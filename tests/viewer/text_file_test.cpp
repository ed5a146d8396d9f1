/*
 * Checks that readTextFile either returns a file's text or refuses it with a reason, using real
 * files, a pipe and a device. Each test that needs files of its own builds a Scratch folder first,
 * writes into it, and loses the folder when the Scratch goes out of scope. Two parameterised
 * suites run one body over tables of rows: one for paths that must be refused, one for sizes just
 * around a limit. The remaining tests cover decoding, files that report no size, and missing
 * permission.
 */
#include "viewer/text_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>

#include "tests/platform/qt/qt_unit_env.h"

namespace qv::viewer {
namespace {

namespace fs = std::filesystem;

// The folder's name depends only on the process id, so parallel test processes stay apart, but two
// Scratch objects alive in one process would share a folder, and the first to die would delete it
// for both.
class Scratch {
 public:
  Scratch() : dir_(fs::temp_directory_path() / ("qv-viewer-" + std::to_string(getpid()))) {
    fs::create_directories(dir_);
  }
  ~Scratch() {
    // With an error_code, remove_all reports a failed removal there instead of throwing out of the
    // destructor.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  QString file(const std::string& name, const std::string& bytes) const {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the path reaches a reader.
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return path(name);
  }
  QString path(const std::string& name) const { return QString::fromStdString(dir_ / name); }

 private:
  fs::path dir_;
};

TEST(ReadTextFile, ReadsUtf8AndReplacesWhatIsNotUtf8) {
  Scratch scratch;
  const TextFile plain = readTextFile(scratch.file("a b.txt", "first\r\nsecond \xc3\xa9"));
  ASSERT_TRUE(plain.ok) << plain.reason.toStdString();
  EXPECT_EQ(plain.text, QString::fromUtf8("first\r\nsecond \xc3\xa9"));

  // The literal is split because a hex escape takes every hex digit after it: unsplit, the b would
  // become part of \xff.
  const TextFile broken = readTextFile(scratch.file("broken.txt",
                                                    "a\xff"
                                                    "b"));
  ASSERT_TRUE(broken.ok);
  EXPECT_EQ(broken.text, QString::fromUtf16(u"a\uFFFDb"));

  const TextFile empty = readTextFile(scratch.file("empty.txt", ""));
  ASSERT_TRUE(empty.ok);
  EXPECT_TRUE(empty.text.isEmpty());
}

struct Refusal {
  const char* what;
  // Runs inside the test body, since no Scratch exists yet when the table of rows is built.
  std::function<QString(const Scratch&)> make;
  const char* reason;
};

class ReadTextFileRefuses : public ::testing::TestWithParam<Refusal> {};

TEST_P(ReadTextFileRefuses, WithAReasonWithoutBlockingOrLeavingADescriptorOpen) {
  Scratch scratch;
  const QString path = GetParam().make(scratch);
  // Counted after make has run, so the comparison covers only what readTextFile opens.
  const int before = test::openDescriptorCount();
  const TextFile file = readTextFile(path, 16);
  EXPECT_FALSE(file.ok);
  EXPECT_TRUE(file.reason.contains(GetParam().reason)) << file.reason.toStdString();
  EXPECT_EQ(test::openDescriptorCount(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ReadTextFileRefuses,
    ::testing::Values(
        Refusal{"Missing", [](const Scratch& s) { return s.path("missing.txt"); }, "no such file"},
        Refusal{"Folder", [](const Scratch& s) { return s.path(""); }, "folder"},
        Refusal{"Fifo",
                [](const Scratch& s) {
                  // Opening a pipe for reading normally waits for a writer, and none ever comes
                  // here, so a plain blocking open would hang the test.
                  const QString fifo = s.path("pipe.txt");
                  mkfifo(fifo.toLocal8Bit().constData(), 0600);
                  return fifo;
                },
                "pipe"},
        Refusal{"Device", [](const Scratch&) { return QString("/dev/zero"); }, "device"},
        Refusal{"TooLarge",
                [](const Scratch& s) { return s.file("big.txt", std::string(17, 'x')); },
                "17 bytes, larger than the 16 bytes this viewer opens"},
        Refusal{"Empty", [](const Scratch&) { return QString(); }, "no file name"}),
    [](const auto& info) { return std::string(info.param.what); });

// A file over the limit is refused before it is read, and the refusal says how large the file
// is and how large a file may be.
struct OverLimit {
  const char* what;
  std::int64_t size;
  std::int64_t limit;
  const char* size_text;
  const char* limit_text;
};

class ReadTextFileOverLimit : public ::testing::TestWithParam<OverLimit> {};

TEST_P(ReadTextFileOverLimit, NamesTheSizeAndTheLimit) {
  Scratch scratch;
  const OverLimit& row = GetParam();
  const QString over =
      scratch.file("over.txt", std::string(static_cast<std::size_t>(row.size), 'x'));
  const TextFile refused = readTextFile(over, row.limit);
  EXPECT_FALSE(refused.ok);
  EXPECT_TRUE(refused.text.isEmpty());
  EXPECT_TRUE(refused.reason.contains(row.size_text)) << refused.reason.toStdString();
  EXPECT_TRUE(refused.reason.contains(QString("the ") + row.limit_text + " this viewer opens"))
      << refused.reason.toStdString();

  // A file of exactly the limit must still load. Its bytes are ASCII, so the character count
  // equals the byte count.
  const QString at = scratch.file("at.txt", std::string(static_cast<std::size_t>(row.limit), 'y'));
  const TextFile loaded = readTextFile(at, row.limit);
  ASSERT_TRUE(loaded.ok) << loaded.reason.toStdString();
  EXPECT_EQ(loaded.text.size(), row.limit);
}

// The first row rounds to 1.0 MiB, the same figure as the limit, so only the exact count in
// brackets shows the excess. In the third, 1500 / 1024 is about 1.46 and is written as 1.5 KiB.
// Below 1 KiB the plain byte count stands alone.
INSTANTIATE_TEST_SUITE_P(
    Sizes, ReadTextFileOverLimit,
    ::testing::Values(OverLimit{"OneByteOverTheViewersLimit", kMaxTextFileBytes + 1,
                                kMaxTextFileBytes, "1.0 MiB (1048577 bytes)", "1 MiB"},
                      OverLimit{"HalfAgainTheViewersLimit", kMaxTextFileBytes * 3 / 2,
                                kMaxTextFileBytes, "1.5 MiB (1572864 bytes)", "1 MiB"},
                      OverLimit{"KibibytesOverKibibytes", 1500, 1024, "1.5 KiB (1500 bytes)",
                                "1 KiB"},
                      OverLimit{"BytesOverBytes", 10, 9, "10 bytes", "9 bytes"}),
    [](const auto& info) { return std::string(info.param.what); });

// Files of the kernel's own report no size; they are read to their end all the same, and
// stopped at the limit.
TEST(ReadTextFile, ReadsAFileWhoseSizeIsUnknownUpToTheLimit) {
  const TextFile whole = readTextFile("/proc/self/maps");
  ASSERT_TRUE(whole.ok) << whole.reason.toStdString();
  EXPECT_GT(whole.text.size(), 64);
  EXPECT_TRUE(whole.text.endsWith('\n'));

  // The reported size gives no ground for refusing up front, so the limit is met during reading,
  // and the reason is worded differently from that of a file known to be too large.
  const TextFile cut = readTextFile("/proc/self/maps", 16);
  EXPECT_FALSE(cut.ok);
  EXPECT_TRUE(cut.reason.contains("grew past the 16 bytes")) << cut.reason.toStdString();
}

TEST(ReadTextFile, RefusesAFileItMayNotRead) {
  // Root passes over permission bits, so the read would succeed and the expectation would fail.
  if (geteuid() == 0) {
    GTEST_SKIP() << "root reads every file";
  }
  Scratch scratch;
  const QString path = scratch.file("secret.txt", "x");
  chmod(path.toLocal8Bit().constData(), 0);
  const TextFile file = readTextFile(path);
  EXPECT_FALSE(file.ok);
  EXPECT_TRUE(file.reason.contains("permission")) << file.reason.toStdString();
}

}  // namespace
}  // namespace qv::viewer
