// How a process comes to its window system: the table of the backends the build has, and the
// choice among them that QUORVANE_DESKTOP and the environment make.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/winsys/window_system.h"

namespace qv::winsys {
namespace {

using ::testing::HasSubstr;

#if QUORVANE_TEST_HAVE_X11
constexpr bool kHaveX11 = true;
#else
constexpr bool kHaveX11 = false;
#endif
#if QUORVANE_TEST_HAVE_WIN32
constexpr bool kHaveWin32 = true;
#else
constexpr bool kHaveWin32 = false;
#endif

// The shared backend of this build, if it has one: what a program that meets others runs on.
constexpr const char* kShared = kHaveX11 ? "x11" : kHaveWin32 ? "win32" : nullptr;

// Sets a variable, or unsets it for nullopt, for the life of the object.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* was = std::getenv(name)) {
      was_ = was;
    }
    set(value);
  }
  ~ScopedVariable() { set(was_); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  void set(const std::optional<std::string>& value) {
#if defined(_WIN32)
    // An empty value removes the variable here, so a set empty one cannot be told apart.
    _putenv_s(name_, value ? value->c_str() : "");
#else
    if (value) {
      setenv(name_, value->c_str(), 1);
    } else {
      unsetenv(name_);
    }
#endif
  }
  const char* name_;
  std::optional<std::string> was_;
};

// Lets activeWindowSystem() choose afresh, and puts back what was there.
class FreshChoice {
 public:
  FreshChoice() : previous_(installWindowSystem(nullptr)) {}
  ~FreshChoice() { installWindowSystem(previous_); }
  FreshChoice(const FreshChoice&) = delete;
  FreshChoice& operator=(const FreshChoice&) = delete;

 private:
  std::shared_ptr<WindowSystem> previous_;
};

std::vector<std::string> namesOf(std::span<const BackendEntry* const> entries) {
  std::vector<std::string> names;
  for (const BackendEntry* entry : entries) {
    names.emplace_back(entry->name);
  }
  return names;
}

TEST(BackendTable, ListsTheBackendsOfTheBuildSharedOnesFirst) {
  const std::vector<std::string> expected = kShared != nullptr
                                                ? std::vector<std::string>{kShared, "memory"}
                                                : std::vector<std::string>{"memory"};
  EXPECT_EQ(namesOf(backends()), expected);
  const BackendEntry& memory = backendNamed("memory");
  EXPECT_FALSE(memory.shared) << "the in-process desktop meets no other process";
  EXPECT_TRUE(memory.available());
  EXPECT_EQ(memory.create()->name(), "memory");
}

struct Choice {
  const char* name;
  std::optional<std::string> desktop;  // QUORVANE_DESKTOP
  std::optional<std::string> display;  // DISPLAY
  // The backend chosen, or, when it starts with '!', a part of the error thrown.
  std::string outcome;
};

class BackendChoice : public ::testing::TestWithParam<Choice> {};

TEST_P(BackendChoice, FollowsTheVariableElseTheDefault) {
  const Choice& choice = GetParam();
  ScopedVariable desktop("QUORVANE_DESKTOP", choice.desktop);
  ScopedVariable display("DISPLAY", choice.display);
  FreshChoice fresh;
  if (choice.outcome.starts_with("!")) {
    try {
      activeWindowSystem();
      ADD_FAILURE() << "a desktop started";
    } catch (const std::runtime_error& error) {
      EXPECT_THAT(error.what(), HasSubstr(choice.outcome.substr(1)));
    }
    return;
  }
  EXPECT_EQ(activeWindowSystem().name(), choice.outcome);
}

// A display nobody serves: naming it must not make the memory desktop reach for it.
const std::string kNoServer = ":4242";

INSTANTIATE_TEST_SUITE_P(
    Environments, BackendChoice,
    ::testing::Values(
        // A Windows desktop is always there to start; an X display only where one is named.
        Choice{"NothingSet", std::nullopt, std::nullopt, kHaveWin32 ? "win32" : "memory"},
        Choice{"EmptyVariable", "", std::nullopt, kHaveWin32 ? "win32" : "memory"},
        Choice{"MemoryNamedWhereADisplayIsSet", "memory", kNoServer, "memory"},
        Choice{"UnknownName", "elsewhere", std::nullopt,
               kHaveX11     ? "!QUORVANE_DESKTOP is \"elsewhere\"; it takes memory or x11"
               : kHaveWin32 ? "!QUORVANE_DESKTOP is \"elsewhere\"; it takes memory or win32"
                            : "!QUORVANE_DESKTOP is \"elsewhere\"; it takes memory (the only"},
        Choice{"X11Named", "x11", kNoServer,
               kHaveX11     ? "!" + kNoServer
               : kHaveWin32 ? "!QUORVANE_DESKTOP is \"x11\"; it takes memory or win32"
                            : "!QUORVANE_DESKTOP is \"x11\"; it takes memory (the only window "
                              "system of this build)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BackendChoice, SelectingByNameTakesOnlyTheBuildsNames) {
  FreshChoice fresh;
  selectWindowSystem("memory");
  EXPECT_EQ(activeWindowSystem().name(), "memory");
  EXPECT_THROW(selectWindowSystem("Memory"), UnknownDesktop) << "names are exact";
  EXPECT_EQ(activeWindowSystem().name(), "memory") << "a failed choice keeps the desktop";
}

// What a program that has to meet others runs on: never the in-process desktop unasked.
TEST(SessionBackend, IsTheSharedOneEvenWhereItCannotStart) {
  ScopedVariable desktop("QUORVANE_DESKTOP", std::nullopt);
  ScopedVariable display("DISPLAY", std::nullopt);
  ScopedVariable wayland("WAYLAND_DISPLAY", std::nullopt);
  const BackendEntry* session = sessionBackend();
  if (kShared == nullptr) {
    EXPECT_EQ(session, nullptr);
    return;
  }
  if (kHaveWin32) {
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->name, "win32");
    EXPECT_TRUE(session->available()) << "a Windows session always has its desktop";
    return;
  }
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->name, "x11");
  EXPECT_FALSE(session->available());
  const DesktopWords words = session->words();
  EXPECT_EQ(words.absent + " (" + words.absentWhy + ")", "no X display (DISPLAY is not set)");

  // In a Wayland session no desktop session is missing: its X server is.
  ScopedVariable inWayland("WAYLAND_DISPLAY", "wayland-1");
  EXPECT_FALSE(session->available());
  const DesktopWords there = session->words();
  EXPECT_EQ(there.absent + ": " + there.absentWhy,
            "no X server: Quorvane needs X11 or XWayland, and the Wayland session "
            "(WAYLAND_DISPLAY=wayland-1) offers no X display: DISPLAY is not set");
  EXPECT_THAT(there.absentHelp, ::testing::HasSubstr("XWayland"));
}

TEST(SessionBackend, IsTheNamedOneWhenTheVariableNamesOne) {
  ScopedVariable desktop("QUORVANE_DESKTOP", "memory");
  ASSERT_NE(sessionBackend(), nullptr);
  EXPECT_EQ(sessionBackend()->name, "memory");
}

TEST(ConnectionLost, SaysWhatTheBackendCallsThePlaceItLost) {
  const ConnectionLost lost("the X display :7");
  EXPECT_STREQ(lost.what(), "lost the connection to the X display :7");
  EXPECT_EQ(lost.place(), "the X display :7");
}

}  // namespace
}  // namespace qv::winsys
