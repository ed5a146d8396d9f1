#include "viewer/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

QString sizeLimit(std::int64_t limit) {
  if (limit >= (std::int64_t{1} << 20) && limit % (std::int64_t{1} << 20) == 0) {
    return QString::number(limit >> 20) + " MiB";
  }
  return QString::number(limit) + " bytes";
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
    return refused("it is larger than " + sizeLimit(limit));
  }
  QByteArray bytes;
  bytes.reserve(static_cast<qsizetype>(status.st_size));
  char chunk[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(file.get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return refused(systemReason(errno));
    }
    if (got == 0) {
      break;
    }
    // The file may grow while it is read.
    if (bytes.size() + got > limit) {
      return refused("it is larger than " + sizeLimit(limit));
    }
    bytes.append(chunk, static_cast<qsizetype>(got));
  }
  return TextFile{true, QString::fromUtf8(bytes), {}};
}

}  // namespace qv::viewer
