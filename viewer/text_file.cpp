#include "viewer/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <QByteArray>
#include <QFile>

namespace qv::viewer {
namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

TextFile refused(const QString& reason) {
  return TextFile{false, {}, reason};
}

QString systemReason(int error) {
  return QString::fromLocal8Bit(std::strerror(error)).toLower();
}

QString wholeUnits(std::int64_t bytes) {
  if (bytes >= (std::int64_t{1} << 20) && bytes % (std::int64_t{1} << 20) == 0) {
    return QString::number(bytes >> 20) + " MiB";
  }
  if (bytes >= 1024 && bytes % 1024 == 0) {
    return QString::number(bytes >> 10) + " KiB";
  }
  return QString::number(bytes) + (bytes == 1 ? " byte" : " bytes");
}

// A size as a person reads it, with the exact count beside a rounded one so that a file just
// over the limit does not read as the limit itself.
QString sizeOf(std::int64_t bytes) {
  QString exact = QString::number(bytes) + (bytes == 1 ? " byte" : " bytes");
  if (bytes < 1024) {
    return exact;
  }
  const bool mebibytes = bytes >= (std::int64_t{1} << 20);
  const double units = static_cast<double>(bytes) / (mebibytes ? 1024.0 * 1024.0 : 1024.0);
  return QString::number(units, 'f', 1) + (mebibytes ? " MiB (" : " KiB (") + exact + ')';
}

TextFile tooLarge(std::int64_t size, std::int64_t limit) {
  return refused("the file is " + sizeOf(size) + ", larger than the " + wholeUnits(limit) +
                 " this viewer opens");
}

QString kindOf(mode_t mode) {
  if (S_ISDIR(mode)) {
    return "it is a folder";
  }
  if (S_ISFIFO(mode)) {
    return "it is a pipe, not a file";
  }
  if (S_ISCHR(mode) || S_ISBLK(mode)) {
    return "it is a device, not a file";
  }
  if (S_ISSOCK(mode)) {
    return "it is a socket, not a file";
  }
  return "it is not a regular file";
}

}  // namespace

TextFile readTextFile(const QString& path, std::int64_t limit) {
  if (path.isEmpty()) {
    return refused("no file name was given");
  }
  const QByteArray name = QFile::encodeName(path);
  if (name.contains('\0')) {
    return refused("the name holds a NUL character");
  }
  // Non-blocking, so that a pipe or a device named here can never hold the viewer; the
  // kind of file is checked on the open descriptor, before anything is read.
  Descriptor file(::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0) {
    return refused(systemReason(errno));
  }
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) {
    return refused(systemReason(errno));
  }
  if (!S_ISREG(status.st_mode)) {
    return refused(kindOf(status.st_mode));
  }
  if (status.st_size > limit) {
    return tooLarge(status.st_size, limit);
  }
  // Read in one go into a buffer of the file's size and one byte more: a read that fills
  // the spare byte shows the file grew meanwhile, and it is then read on up to the limit.
  QByteArray bytes(static_cast<qsizetype>(status.st_size) + 1, Qt::Uninitialized);
  qsizetype filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      if (filled > limit) {
        return refused("the file grew past the " + wholeUnits(limit) +
                       " this viewer opens while it was read");
      }
      bytes.resize(std::min<qsizetype>(bytes.size() * 2, static_cast<qsizetype>(limit) + 1));
    }
    const ssize_t got =
        ::read(file.get(), bytes.data() + filled, static_cast<std::size_t>(bytes.size() - filled));
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return refused(systemReason(errno));
    }
    if (got == 0) {
      break;
    }
    filled += got;
  }
  bytes.truncate(filled);
  return TextFile{true, QString::fromUtf8(bytes), {}};
}

}  // namespace qv::viewer
