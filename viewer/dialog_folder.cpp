#include "viewer/dialog_folder.h"

#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace qv::viewer {
namespace {

// Where packages put programs: even root, who may write there, keeps no texts there.
bool isSystemFolder(const QString& folder) {
  static const QStringList kSystemFolders = {"/usr",   "/bin",   "/sbin",   "/lib",
                                             "/lib32", "/lib64", "/libx32", "/opt"};
  for (const QString& system : kSystemFolders) {
    if (folder == system || folder.startsWith(system + '/')) {
      return true;
    }
  }
  return false;
}

}  // namespace

QString dialogFolder(const QString& programFolder, const QString& home) {
  // Through links, so that a program reached by a link into /usr counts as a system one.
  const QString canonical = QFileInfo(programFolder).canonicalFilePath();
  const QString folder = canonical.isEmpty() ? programFolder : canonical;
  if (folder.isEmpty() || isSystemFolder(folder) ||
      ::access(QFile::encodeName(folder).constData(), W_OK) != 0) {
    return home;
  }
  return programFolder;
}

}  // namespace qv::viewer
