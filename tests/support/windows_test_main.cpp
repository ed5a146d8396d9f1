// The main of every Windows test program: its tests run on a desktop of their own, so that the
// windows of tests running in parallel never meet in each other's walks.
//
// A thread's desktop can be switched, but a process's other threads start on the desktop the
// process started on. So the program makes its desktop, then starts itself again on it and
// passes on that run's exit status. Processes that a test starts inherit the desktop.
#include <windows.h>

#include <gmock/gmock.h>

#include <cstdio>
#include <string>

namespace {

constexpr wchar_t kDesktopVariable[] = L"QUORVANE_TEST_DESKTOP";

std::wstring threadDesktopName() {
  wchar_t name[256] = {};
  DWORD needed = 0;
  if (!GetUserObjectInformationW(GetThreadDesktop(GetCurrentThreadId()), UOI_NAME, name,
                                 sizeof name, &needed)) {
    return {};
  }
  return name;
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "test main: %s failed (Windows error %lu)\n", what, GetLastError());
  std::fflush(stderr);
  ExitProcess(70);
}

// Whether this process already runs on the desktop that its starter made for it.
bool onOwnDesktop() {
  wchar_t name[256] = {};
  const DWORD length = GetEnvironmentVariableW(kDesktopVariable, name, 256);
  return length > 0 && length < 256 && threadDesktopName() == name;
}

// This process's standard handle, made inheritable so that the run on the desktop writes where
// this one would.
HANDLE inherited(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
    SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  return handle;
}

// Makes a desktop named after this process, runs this program again on it with the same
// arguments and handles, and returns that run's exit status.
DWORD runOnOwnDesktop() {
  const std::wstring name = L"quorvane-test-" + std::to_wstring(GetCurrentProcessId());
  HDESK desktop = CreateDesktopW(name.c_str(), nullptr, nullptr, 0, GENERIC_ALL, nullptr);
  if (desktop == nullptr) {
    fail("CreateDesktopW");
  }
  // Wine gives a new process the desktop of the thread that starts it, Windows the one named
  // in its start-up information: both are this one.
  if (!SetThreadDesktop(desktop)) {
    fail("SetThreadDesktop");
  }
  if (!SetEnvironmentVariableW(kDesktopVariable, name.c_str())) {
    fail("SetEnvironmentVariableW");
  }

  wchar_t self[MAX_PATH];
  const DWORD selfLength = GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (selfLength == 0 || selfLength == MAX_PATH) {
    fail("GetModuleFileNameW");
  }

  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  std::wstring station = L"WinSta0\\" + name;
  startup.lpDesktop = station.data();
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inherited(STD_INPUT_HANDLE);
  startup.hStdOutput = inherited(STD_OUTPUT_HANDLE);
  startup.hStdError = inherited(STD_ERROR_HANDLE);

  // The run on the desktop ends with this process, however this one ends.
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) {
    fail("CreateJobObjectW");
  }
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    fail("SetInformationJobObject");
  }

  std::wstring commandLine = GetCommandLineW();
  PROCESS_INFORMATION process = {};
  std::fflush(stdout);
  std::fflush(stderr);
  auto start = [&] {
    return CreateProcessW(self, commandLine.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED,
                          nullptr, nullptr, &startup, &process) != 0;
  };
  // Wine now and then fails to start a process at all under load, as it may fail to start the
  // test program itself (scripts/wine-run): once more, and say so; a second failure fails.
  if (!start()) {
    std::fprintf(stderr,
                 "test main: the run on the desktop did not start (Windows error %lu); "
                 "starting it once more\n",
                 GetLastError());
    std::fflush(stderr);
    if (!start()) {
      fail("CreateProcessW");
    }
  }
  if (!AssignProcessToJobObject(job, process.hProcess)) {
    TerminateProcess(process.hProcess, 70);
    fail("AssignProcessToJobObject");
  }
  ResumeThread(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 70;
  if (!GetExitCodeProcess(process.hProcess, &status)) {
    fail("GetExitCodeProcess");
  }
  return status;
}

// Where an address lies, as a module's file name and the offset into it, which addr2line
// reads once the module's image base is added.
void printPlace(const char* what, const void* address) {
  HMODULE module = nullptr;
  wchar_t path[MAX_PATH] = L"?";
  if (GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCWSTR>(address), &module)) {
    GetModuleFileNameW(module, path, MAX_PATH);
  }
  const wchar_t* name = path;
  for (const wchar_t* at = path; *at != 0; ++at) {
    if (*at == L'\\' || *at == L'/') {
      name = at + 1;
    }
  }
  std::fprintf(stderr, "test main:   %s %ls+0x%llx\n", what, name,
               static_cast<unsigned long long>(reinterpret_cast<const char*>(address) -
                                               reinterpret_cast<const char*>(module)));
}

// A crash ends the program at once with its place and stack on stderr: left to itself, Wine
// starts its debugger, which waits until the test's timeout.
LONG WINAPI reportCrash(EXCEPTION_POINTERS* info) {
  std::fprintf(stderr, "test main: the program crashed (exception 0x%08lx)\n",
               info->ExceptionRecord->ExceptionCode);
  printPlace("at", info->ExceptionRecord->ExceptionAddress);
  void* frames[48];
  const USHORT count = RtlCaptureStackBackTrace(0, 48, frames, nullptr);
  for (USHORT i = 0; i < count; ++i) {
    printPlace("from", frames[i]);
  }
  std::fflush(stderr);
  TerminateProcess(GetCurrentProcess(), 71);
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

int main(int argc, char** argv) {
  if (!onOwnDesktop()) {
    return static_cast<int>(runOnOwnDesktop());
  }
  SetUnhandledExceptionFilter(reportCrash);
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
