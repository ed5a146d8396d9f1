// What parallel Windows tests rely on: each test program's threads all run on a desktop of the
// program's own, and a walk on one desktop sees none of another's windows.
#include <windows.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>

namespace {

std::wstring desktopName(HDESK desktop) {
  wchar_t name[256] = {};
  DWORD needed = 0;
  // The size is given in bytes, as this call expects, not in characters.
  if (!GetUserObjectInformationW(desktop, UOI_NAME, name, sizeof name, &needed)) {
    return L"(unnamed)";
  }
  return name;
}

std::wstring threadDesktopName() {
  return desktopName(GetThreadDesktop(GetCurrentThreadId()));
}

std::string narrow(const std::wstring& text) {
  return std::string(text.begin(), text.end());
}

std::wstring freshClassName() {
  std::random_device random;
  return L"QuorvaneDesktopProbe" + std::to_wstring(random()) + std::to_wstring(random());
}

TEST(TestDesktop, EveryThreadRunsOnTheProgramsOwnDesktop) {
  const std::wstring mine = threadDesktopName();
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(mine.rfind(L"quorvane-test-", 0), 0u) << narrow(mine);
  std::wstring other;
  std::thread([&] { other = threadDesktopName(); }).join();
  EXPECT_EQ(narrow(other), narrow(mine)) << "a thread the test starts is on the same desktop";
}

TEST(TestDesktop, AWindowOnAnotherDesktopIsNotFound) {
  const std::wstring className = freshClassName();
  WNDCLASSW windowClass = {};
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = className.c_str();
  ASSERT_NE(RegisterClassW(&windowClass), 0) << GetLastError();
  HWND window = CreateWindowExW(0, className.c_str(), L"probe", 0, 0, 0, 10, 10, nullptr, nullptr,
                                windowClass.hInstance, nullptr);
  ASSERT_NE(window, nullptr) << GetLastError();
  // Shows that the search can find this window at all; without it, finding nothing on the other
  // desktop would prove nothing.
  EXPECT_EQ(FindWindowW(className.c_str(), nullptr), window) << "seen on its own desktop";

  const std::wstring otherName = threadDesktopName() + L"-other";
  HDESK other = CreateDesktopW(otherName.c_str(), nullptr, nullptr, 0, GENERIC_ALL, nullptr);
  ASSERT_NE(other, nullptr) << GetLastError();
  // Starts out as the window, so if SetThreadDesktop fails the check below fails too, instead of
  // passing without a search.
  HWND seenThere = window;
  // SetThreadDesktop refuses a thread that owns windows, as this one now does, so the search needs
  // a fresh thread. Joining it makes seenThere ready to read.
  std::thread([&] {
    if (SetThreadDesktop(other)) {
      seenThere = FindWindowW(className.c_str(), nullptr);
    }
  }).join();
  EXPECT_EQ(seenThere, nullptr) << "a walk on another desktop found the window";

  // The window goes first, since a class cannot be unregistered while a window of it exists.
  DestroyWindow(window);
  UnregisterClassW(className.c_str(), windowClass.hInstance);
  CloseDesktop(other);
}

}  // namespace
