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

class Scratch {
 public:
  Scratch() : dir_(fs::temp_directory_path() / ("qv-viewer-" + std::to_string(getpid()))) {
    fs::create_directories(dir_);
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  QString file(const std::string& name, const std::string& bytes) const {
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
  std::function<QString(const Scratch&)> make;
  const char* reason;
};

class ReadTextFileRefuses : public ::testing::TestWithParam<Refusal> {};

TEST_P(ReadTextFileRefuses, WithAReasonWithoutBlockingOrLeavingADescriptorOpen) {
  Scratch scratch;
  const QString path = GetParam().make(scratch);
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
                  const QString fifo = s.path("pipe.txt");
                  mkfifo(fifo.toLocal8Bit().constData(), 0600);
                  return fifo;
                },
                "pipe"},
        Refusal{"Device", [](const Scratch&) { return QString("/dev/zero"); }, "device"},
        Refusal{"TooLarge",
                [](const Scratch& s) { return s.file("big.txt", std::string(17, 'x')); },
                "larger than 16 bytes"},
        Refusal{"Empty", [](const Scratch&) { return QString(); }, "no file name"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(ReadTextFile, RefusesAFileItMayNotRead) {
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
