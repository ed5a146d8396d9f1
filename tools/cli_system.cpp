// What the command asks of the operating system beyond the C and C++ libraries: its words,
// whether a person types at its input, and its files read as bytes.
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <string>
#include <vector>

#include "platform/base/utf.h"
#include "tools/cli.h"

namespace qv::cli {

#if defined(_WIN32)

// argv holds the words in the ANSI code page, which loses every character it has none for;
// the command line itself is UTF-16.
std::vector<std::string> commandWords(int argc, char** argv) {
  int count = 0;
  wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
  if (words == nullptr) {
    return {argv, argv + argc};
  }
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    const std::wstring word(words[i]);
    out.push_back(base::toUtf8(std::u16string(word.begin(), word.end())));
  }
  LocalFree(words);
  return out;
}

// The C run time's isatty answers yes for any character device, the NUL device too, so that
// "< NUL" would pass for a person at a console. Only a console has a console mode.
bool stdinIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

// A text is bytes: no CR LF turned into LF, no Ctrl+Z taken for its end.
int standardInputBytes() {
  _setmode(_fileno(stdin), O_BINARY);
  return _fileno(stdin);
}

// The path is UTF-8, which the C run time's narrow open would read in the ANSI code page.
int openForReading(const std::string& path) {
  const std::u16string wide = base::fromUtf8(path);
  return _wopen(reinterpret_cast<const wchar_t*>(wide.c_str()), O_RDONLY | O_BINARY);
}

#else

std::vector<std::string> commandWords(int argc, char** argv) {
  return {argv, argv + argc};
}

bool stdinIsTerminal() {
  return ::isatty(STDIN_FILENO) != 0;
}

int standardInputBytes() {
  return STDIN_FILENO;
}

int openForReading(const std::string& path) {
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

#endif

}  // namespace qv::cli
