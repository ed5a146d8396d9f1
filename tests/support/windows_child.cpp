/*
 * Starts a program with pipes on its three standard handles and gathers what it prints. One thread
 * per output pipe runs readAll, which cuts the bytes into lines and puts them into out_ or err_
 * under that structure's mutex. readLine and errors wait on its condition variable, so they keep
 * to a deadline although ReadFile blocks. Reading both pipes all the time also keeps the program
 * from stalling on a full one while the test waits for something else.
 */
#include "tests/support/windows_child.h"

#include <windows.h>

#include <cstdio>
#include <stdexcept>

namespace qv::test {
namespace {

std::wstring wide(const std::string& text) {
  if (text.empty()) {
    return {};
  }
  // The first call only measures, the second fills. The length is passed explicitly, so no
  // terminator is counted; a length of zero would be an error, hence the early return above.
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

// One argument as the C run time's parser reads it back: quoted, with the backslashes before
// a quote (and before the closing quote) doubled.
std::wstring quoted(const std::wstring& argument) {
  // An empty argument needs its quotes, or it would vanish from the command line.
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    return argument;
  }
  std::wstring out = L"\"";
  for (auto at = argument.begin();; ++at) {
    std::size_t slashes = 0;
    while (at != argument.end() && *at == L'\\') {
      ++at;
      ++slashes;
    }
    if (at == argument.end()) {
      out.append(slashes * 2, L'\\');
      break;
    }
    // One more backslash escapes the quote itself: one backslash before a quote becomes three.
    // Before other characters backslashes are literal and stay as they are.
    if (*at == L'"') {
      out.append(slashes * 2 + 1, L'\\');
    } else {
      out.append(slashes, L'\\');
    }
    out += *at;
  }
  return out + L"\"";
}

// A pipe whose one end the child inherits; the test's end stays its own.
void makePipe(HANDLE& read, HANDLE& write, bool childReads) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  if (!CreatePipe(&read, &write, &inherit, 0)) {
    throw std::runtime_error("CreatePipe failed: Windows error " + std::to_string(GetLastError()));
  }
  // Both ends were created inheritable. If the child also got the test's end of its stdin, closing
  // input_ here would not end that input.
  SetHandleInformation(childReads ? write : read, HANDLE_FLAG_INHERIT, 0);
}

std::string narrow(const std::wstring& text) {
  if (text.empty()) {
    return {};
  }
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

}  // namespace

std::string besideThisProgram(const std::string& program) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD got = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (got == 0) {
      throw std::runtime_error("GetModuleFileNameW failed");
    }
    // A path that does not fit is cut and the buffer's full size returned, so only a smaller
    // result is complete; otherwise the buffer doubles, from 260 to 520 and on.
    if (got < path.size()) {
      path.resize(got);
      break;
    }
    path.resize(path.size() * 2);
  }
  path.erase(path.find_last_of(L"\\/") + 1);
  return narrow(path) + program;
}

WindowsChild::WindowsChild(const std::vector<std::string>& argv) {
  HANDLE inRead = nullptr;
  HANDLE inWrite = nullptr;
  HANDLE outRead = nullptr;
  HANDLE outWrite = nullptr;
  HANDLE errRead = nullptr;
  HANDLE errWrite = nullptr;
  makePipe(inRead, inWrite, true);
  makePipe(outRead, outWrite, false);
  makePipe(errRead, errWrite, false);

  std::wstring commandLine;
  for (const std::string& argument : argv) {
    commandLine += (commandLine.empty() ? L"" : L" ") + quoted(wide(argument));
  }
  const std::wstring program = wide(argv.at(0));
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inRead;
  startup.hStdOutput = outWrite;
  startup.hStdError = errWrite;
  PROCESS_INFORMATION started = {};
  auto start = [&] {
    return CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                          nullptr, &startup, &started);
  };
  BOOL made = start();
  // Saved at once, because the calls that follow may overwrite the thread's last error before it
  // is reported.
  DWORD error = GetLastError();
  // Wine now and then fails to start a process at all under load (as scripts/wine-run knows):
  // once more, and say so; a missing program or a second failure fails.
  if (!made && error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
    std::fprintf(stderr,
                 "windows child: %s did not start (Windows error %lu); starting it once "
                 "more\n",
                 argv.at(0).c_str(), error);
    made = start();
    error = GetLastError();
  }
  // The child holds its ends now; with the test's copies closed, a pipe ends with the child.
  CloseHandle(inRead);
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  if (!made) {
    CloseHandle(inWrite);
    CloseHandle(outRead);
    CloseHandle(errRead);
    throw std::runtime_error("cannot start " + argv.at(0) + ": Windows error " +
                             std::to_string(error));
  }
  CloseHandle(started.hThread);
  process_ = started.hProcess;
  pid_ = started.dwProcessId;
  input_ = inWrite;
  // The threads start after the last throw above: unwinding past a joinable std::thread would
  // terminate the test. Each one owns its read handle and closes it in readAll.
  outReader_ = std::thread([this, outRead] { readAll(outRead, out_); });
  errReader_ = std::thread([this, errRead] { readAll(errRead, err_); });
}

WindowsChild::~WindowsChild() {
  // The order matters: ending the program closes its ends of the output pipes, which lets the
  // blocked ReadFile calls return and the joins finish. process_ closes last because kill still
  // uses it.
  kill();
  closeInput();
  outReader_.join();
  errReader_.join();
  CloseHandle(process_);
}

void WindowsChild::readAll(void* pipe, Lines& into) {
  std::string pending;
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(pipe, chunk, sizeof chunk, &got, nullptr) && got > 0) {
    pending.append(chunk, got);
    // Locked only after ReadFile returns, so a quiet pipe never blocks a reader of the lines. From
    // "ok\r\nhal" this stores "ok" and keeps "hal" for the next chunk.
    std::lock_guard lock(into.mutex);
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      std::string line = pending.substr(0, end);
      if (!line.empty() && line.back() == '\r') {
        line.pop_back();
      }
      into.lines.push_back(std::move(line));
      pending.erase(0, end + 1);
    }
    into.changed.notify_all();
  }
  CloseHandle(pipe);
  std::lock_guard lock(into.mutex);
  // Text after the last newline still counts as a line once the pipe ends.
  if (!pending.empty()) {
    into.lines.push_back(pending);
  }
  into.ended = true;
  into.changed.notify_all();
}

std::optional<std::string> WindowsChild::readLine(std::chrono::milliseconds within) {
  std::unique_lock lock(out_.mutex);
  out_.changed.wait_for(lock, within, [&] { return !out_.lines.empty() || out_.ended; });
  // Lines left when the output ended are still handed out one by one; only an empty queue gives
  // nothing.
  if (out_.lines.empty()) {
    return std::nullopt;
  }
  std::string line = std::move(out_.lines.front());
  out_.lines.pop_front();
  return line;
}

bool WindowsChild::hasLine() {
  std::lock_guard lock(out_.mutex);
  return !out_.lines.empty();
}

std::vector<std::string> WindowsChild::errors(std::chrono::milliseconds within) {
  std::unique_lock lock(err_.mutex);
  err_.changed.wait_for(lock, within, [&] { return err_.ended; });
  // Copies the lines and leaves them in place, so a later call returns them again.
  return {err_.lines.begin(), err_.lines.end()};
}

void WindowsChild::writeLine(const std::string& line) {
  const std::string bytes = line + "\n";
  DWORD wrote = 0;
  WriteFile(input_, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr);
}

void WindowsChild::closeInput() {
  if (input_ != nullptr) {
    CloseHandle(input_);
    input_ = nullptr;
  }
}

void WindowsChild::kill() {
  if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
    TerminateProcess(process_, 137);
    // TerminateProcess only begins the ending; this waits until the process is really gone.
    WaitForSingleObject(process_, INFINITE);
  }
}

int WindowsChild::wait(std::chrono::milliseconds within) {
  if (WaitForSingleObject(process_, static_cast<DWORD>(within.count())) != WAIT_OBJECT_0) {
    return -1;
  }
  DWORD status = 0;
  GetExitCodeProcess(process_, &status);
  return static_cast<int>(status);
}

Finished runToEnd(const std::vector<std::string>& argv, std::chrono::milliseconds within) {
  WindowsChild child(argv);
  child.closeInput();
  Finished finished;
  // The limit applies to each wait separately, not to the whole run. After a timeout the status
  // stays -1, and the child's destructor ends the program.
  finished.status = child.wait(within);
  while (auto line = child.readLine(within)) {
    finished.lines.push_back(*line);
  }
  finished.errors = child.errors(within);
  return finished;
}

}  // namespace qv::test
