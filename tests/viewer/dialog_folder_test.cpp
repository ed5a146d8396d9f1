/*
 * Checks which folder a file dialog starts in: the program's own folder if the user can write
 * there and it is not a system folder, else the home folder. The fixture builds a real folder
 * tree, since permissions and links are read from the disk.
 */
#include "viewer/dialog_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <filesystem>

namespace qv::viewer {
namespace {

namespace fs = std::filesystem;

const QString kHome = "/home/someone";

class DialogFolder : public ::testing::Test {
 protected:
  // The process id keeps test programs running side by side apart.
  DialogFolder() : dir_(fs::temp_directory_path() / ("qv-dialog-" + std::to_string(getpid()))) {
    fs::create_directories(dir_ / "bin");
  }
  ~DialogFolder() override {
    // One test takes write permission away, so it is given back before the tree is removed.
    fs::permissions(dir_ / "bin", fs::perms::owner_all);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  QString bin() const { return QString::fromStdString(dir_ / "bin"); }

  fs::path dir_;
};

TEST_F(DialogFolder, AProgramFolderTheUserWritesIsKept) {
  EXPECT_EQ(dialogFolder(bin(), kHome), bin());
}

TEST_F(DialogFolder, SystemFoldersGoHomeEvenForWhoMayWriteThere) {
  for (const char* folder : {"/usr/bin", "/usr/local/bin", "/bin", "/opt/quorvane/bin", "/usr"}) {
    EXPECT_EQ(dialogFolder(folder, kHome), kHome) << folder;
  }
}

// The link itself lies in a writable folder; its target decides.
TEST_F(DialogFolder, ALinkIntoTheSystemGoesHome) {
  fs::create_directory_symlink("/usr/bin", dir_ / "link");
  EXPECT_EQ(dialogFolder(QString::fromStdString(dir_ / "link"), kHome), kHome);
}

TEST_F(DialogFolder, AFolderTheUserCannotWriteGoesHome) {
  if (geteuid() == 0) {
    GTEST_SKIP() << "root writes every folder";
  }
  chmod((dir_ / "bin").c_str(), 0555);
  EXPECT_EQ(dialogFolder(bin(), kHome), kHome);
}

}  // namespace
}  // namespace qv::viewer
