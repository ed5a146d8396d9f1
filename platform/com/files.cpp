/*
 * Wraps the system's file calls for whole-file reads, replacing writes and folder creation.
 * Failures of those calls come back as E_FAIL with the path and the text of errno. The write path
 * goes from a new temporary name through write, fsync and close to a rename, and the target is
 * untouched until that last step.
 */
#include "platform/com/files_p.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace qv::com::files {

namespace {

Error systemError(const std::string& what, const std::string& path) {
  return Error{E_FAIL, "com: cannot " + what + " " + path + ": " + std::strerror(errno)};
}

// The name stays in the target's folder, because rename cannot move a file across file systems.
// The process id and a random number keep concurrent writers apart, and O_EXCL in the caller turns
// a remaining clash into an error.
std::string temporaryNameFor(const std::string& path) {
  std::random_device device;
  return path + ".tmp." + std::to_string(getpid()) + "." + std::to_string(device());
}

}  // namespace

Status writeAtomically(const std::string& path, std::string_view content) {
  const std::string temporary = temporaryNameFor(path);
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    return systemError("create", temporary);
  }
  std::size_t written = 0;
  while (written < content.size()) {
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      // Built before close and unlink, since either may overwrite the errno that the message
      // reports.
      Error error = systemError("write", temporary);
      ::close(fd);
      ::unlink(temporary.c_str());
      return error;
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    Error error = systemError("flush", temporary);
    ::unlink(temporary.c_str());
    return error;
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    Error error = systemError("replace", path);
    ::unlink(temporary.c_str());
    return error;
  }
  return done();
}

Result<std::string> readWhole(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return systemError("open", path);
  }
  std::string content;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      Error error = systemError("read", path);
      ::close(fd);
      return error;
    }
    if (n == 0) {
      break;
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

Status makeDirectories(const std::string& path) {
  if (path.empty()) {
    return Error{E_INVALIDARG, "com: empty folder name"};
  }
  // Each prefix that ends before a slash or at the end is created in turn: "/a/b" gives "/a", then
  // "/a/b". Starting at 1 keeps a leading slash from producing an empty prefix.
  for (std::size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') {
      continue;
    }
    const std::string prefix = path.substr(0, at);
    if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) {
      return systemError("create folder", prefix);
    }
  }
  // EEXIST is also what mkdir reports for a plain file of that name, so the final path is checked
  // to be a folder.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return Error{E_FAIL, "com: " + path + " is not a folder"};
  }
  return done();
}

bool exists(const std::string& path) {
  return ::access(path.c_str(), F_OK) == 0;
}

}  // namespace qv::com::files
