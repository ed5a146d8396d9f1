/*
 * Asks the operating system for the calling process's id and program name, with one pair of
 * functions for Windows and another for other systems, chosen at compile time.
 */
#include "platform/base/process.h"

#if defined(_WIN32)
#include <windows.h>

#include <vector>

#include "platform/base/utf.h"
#else
#include <unistd.h>

#include <cerrno>
#endif

namespace qv::base {

#if defined(_WIN32)

std::int64_t processId() {
  return static_cast<std::int64_t>(GetCurrentProcessId());
}

std::string programName() {
  // A path longer than MAX_PATH comes back cut; grow until it fits.
  std::vector<wchar_t> path(MAX_PATH);
  for (;;) {
    const DWORD got = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (got == 0) {
      return {};
    }
    // A cut path reports the full buffer size, so only a smaller count proves that the whole path
    // fit; a 260-unit buffer then grows to 520.
    if (got < path.size()) {
      path.resize(got);
      break;
    }
    path.resize(path.size() * 2);
  }
  std::u16string text(path.begin(), path.end());
  const std::size_t slash = text.find_last_of(u"\\/");
  return toUtf8(slash == std::u16string::npos ? text : text.substr(slash + 1));
}

#else

std::int64_t processId() {
  return static_cast<std::int64_t>(::getpid());
}

std::string programName() {
  return program_invocation_short_name;
}

#endif

}  // namespace qv::base
