// The window-tree abstraction every backend implements: the eight operations the control
// walks and writes with, and what the host needs to build windows and receive texts.
// Texts are UTF-8 here; the control's binding converts to and from its UTF-16 strings.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/export.h"

namespace qv::winsys {

// Only a value greater than 0 names a window: every backend hands out its windows' handles as
// positive numbers, whatever its own handles look like.
using Hwnd = int32_t;

// Whether a value can name a window at all; whether that window exists is isWindow's question.
inline constexpr bool isHandle(Hwnd window) {
  return window > 0;
}

// What a thread's loop waits on for the window system's work, as the platform's own wait
// takes it: a file descriptor for poll() on POSIX systems, a HANDLE on Windows.
#if defined(_WIN32)
using WaitHandle = void*;
inline constexpr WaitHandle kNoWaitHandle = nullptr;
#else
using WaitHandle = int;
inline constexpr WaitHandle kNoWaitHandle = -1;
#endif

// GetWindow's only command that the system uses.
inline constexpr int32_t GW_CHILD = 5;

// Longest text a set-text carries, in UTF-8 bytes; a longer one is refused, not cut.
inline constexpr std::size_t kMaxTextBytes = std::size_t{16} << 20;

// How long a sender waits for a peer's answer. At the bound a text its receiver has taken is
// answered Accepted; one it never took is withdrawn (it is never delivered) and answered
// Timeout.
inline constexpr std::chrono::milliseconds kSetTextTimeout{5000};

// When a set-text that the calling thread begins now gives up: kSetTextTimeout from now, or the
// moment that a SetTextDeadline in scope on this thread names.
QV_EXPORT std::chrono::steady_clock::time_point setTextDeadline();

// Bounds the calling thread's set-texts by one moment for as long as it lives, for a caller
// that has a bound of its own; empty, each set-text has kSetTextTimeout again. Nested scopes
// put the outer bound back as they end.
class QV_EXPORT SetTextDeadline {
 public:
  explicit SetTextDeadline(std::optional<std::chrono::steady_clock::time_point> at);
  ~SetTextDeadline();
  SetTextDeadline(const SetTextDeadline&) = delete;
  SetTextDeadline& operator=(const SetTextDeadline&) = delete;

 private:
  std::optional<std::chrono::steady_clock::time_point> outer_;
};

// How long a walk may take before the desktop cuts it short: a send by name has to find its
// target within the send's own bound, and a listing ends as soon.
inline constexpr std::chrono::milliseconds kWalkTimeout = kSetTextTimeout;

// How long a box may hold a text from elsewhere before the desktop answers Accepted in its
// place. Half the sender's bound: the receiver sees when a text reached the box, not when its
// sender began to wait, so the other half covers the time the text took to get there (the
// receiver may have been busy elsewhere) and the answer's way back.
inline constexpr std::chrono::milliseconds kHoldLimit = kSetTextTimeout / 2;

// How a claim of a program's one copy goes in.
enum class ClaimMode {
  Join,      // wins only when no live claim of the same id holds the name
  TakeOver,  // replaces whatever holds the name: for a copy whose holder did not answer
};

// What holds a program's one-copy claim, as a later copy finds it.
struct InstanceHolder {
  bool held = false;  // whether a live claim of the id holds the name
  Hwnd claim = 0;     // the holding claim's window, where the desktop makes one
  Hwnd box = 0;       // where the holder takes messages; 0 while it names none
};

// A walk callback: the window and the caller's parameter; return 1 to go on, 0 to stop.
using EnumProc = int32_t (*)(Hwnd window, int32_t param);

enum class [[nodiscard]] SetTextStatus{
    Processed = 0,  // the box took the text and its change notification has run
    Busy = 1,       // the box could not take the text now; it was dropped
    Malformed = 2,  // the request could not be read
    Accepted = 3,   // the box took the text and processes it; its sender need not wait
    NoWindow,       // the target does not exist, or went away before it answered
    Timeout,        // the receiver never took the text within the bound; it is withdrawn
    TooLong,        // longer than kMaxTextBytes; not sent
    Disconnected,   // the connection to the window system broke; nothing more can be sent
};

// The status's name as written above ("Processed", "NoWindow", ...), for messages and logs.
constexpr const char* to_string(SetTextStatus status) {
  switch (status) {
    case SetTextStatus::Processed:
      return "Processed";
    case SetTextStatus::Busy:
      return "Busy";
    case SetTextStatus::Malformed:
      return "Malformed";
    case SetTextStatus::Accepted:
      return "Accepted";
    case SetTextStatus::NoWindow:
      return "NoWindow";
    case SetTextStatus::Timeout:
      return "Timeout";
    case SetTextStatus::TooLong:
      return "TooLong";
    case SetTextStatus::Disconnected:
      return "Disconnected";
  }
  return "SetTextStatus?";
}

// Answers one incoming set-text. Call it exactly once, now or later, on the thread that owns
// the box; a queued text is answered when it has been delivered.
using SetTextReply = std::function<void(SetTextStatus)>;

enum class SetTextOrigin {
  OwnThread,  // written by the box's own thread: a direct call, nothing waits for an answer
  Foreign,    // from another thread or process, whose sender waits for the reply
};

struct IncomingText {
  std::string text;  // already cut at the first NUL
  SetTextOrigin origin = SetTextOrigin::OwnThread;
  SetTextReply reply;  // never empty; a no-op for OwnThread
  // Called by a box that may answer only later (it queues the text, or its handling may take
  // long): if the box has not answered within kHoldLimit and its thread runs then, the desktop
  // answers Accepted for it, so that its sender need not wait out its bound. The box's own
  // answer after that changes nothing. Empty for OwnThread texts and on desktops that do not offer
  // it.
  std::function<void()> hold = {};
  // Checked as strict UTF-8 while it was read, and found valid: nobody needs to check it again.
  // False says nothing.
  bool validUtf8 = false;
};

// A text box's change hook: runs on the box's owning thread.
using TextHook = std::function<void(IncomingText)>;

// How soon other programs see the changes a thread makes to its own windows: made, captioned,
// moved or destroyed.
enum class Publishing {
  // Before the call that makes them returns, so that a program may tell another at once, by
  // any means, that its windows are there.
  Prompt,
  // With the thread's next request that the window system answers (a walk, a send, a read),
  // for a thread whose windows nobody looks for before it exchanges something itself, such as
  // a one-shot command's: each change then costs no wait for the server of its own.
  Deferred,
};

struct WindowSpec {
  std::string className;
  std::string caption;
  Hwnd parent = 0;  // 0: a top-level window
  Hwnd owner = 0;   // top-level only: the owner of an owned pop-up
  bool hidden = true;
};

struct WindowOwner {
  int64_t pid = 0;
  std::string program;
};

class QV_EXPORT WindowSystem {
 public:
  virtual ~WindowSystem() = default;

  // Short lower-case name of the backend, as its entry in the table of backends has it.
  virtual std::string_view name() const = 0;
  // The name a toolkit gives its platform for this window system when the toolkit's own
  // windows are windows of this desktop (Qt's platform plugin name); empty for a desktop that
  // no toolkit draws on, whose forms get a hidden stand-in of the run time's own.
  virtual std::string_view toolkitPlatform() const { return {}; }

  // --- The eight operations, with the results the walk relies on ---

  // One callback per top-level window, topmost first, hidden ones included, until one returns 0.
  virtual void enumWindows(EnumProc proc, int32_t param) = 0;
  // enumWindows with a bound: once `deadline` has passed, the walk (this call and the
  // enumChildWindows its callbacks make) delivers no further window. Answers false when the
  // deadline cut the walk short, true when it ran to its end or a callback stopped it. The
  // deadline is looked at between batches of reads, so a walk ends soon after it.
  virtual bool enumWindowsUntil(EnumProc proc, int32_t param,
                                std::chrono::steady_clock::time_point /*deadline*/) {
    enumWindows(proc, param);
    return true;
  }
  // One callback per descendant at any depth: depth first, a parent before its children, each
  // level topmost first, hidden ones included, until one returns 0.
  virtual void enumChildWindows(Hwnd parent, EnumProc proc, int32_t param) = 0;
  // Of a top-level window: 0, or the owner of an owned pop-up. Of a child: its parent.
  virtual Hwnd getParent(Hwnd window) = 0;
  // GW_CHILD: the topmost child; 0 when none, for 0, for a gone window, or another command.
  virtual Hwnd getWindow(Hwnd window, int32_t command) = 0;
  // Empty for 0 or a gone window.
  virtual std::string getClassName(Hwnd window) = 0;
  // Caption length in UTF-8 bytes; 0 for no caption or a gone window.
  virtual int32_t getWindowTextLength(Hwnd window) = 0;
  // The caption last set, also for a window of another thread or process; empty when gone.
  virtual std::string getWindowText(Hwnd window) = 0;
  // WM_SETTEXT: synchronous. A window of the calling thread gets its hook called directly;
  // otherwise the call waits for the owner's answer while delivering texts addressed to the
  // calling thread's own windows, and nothing else, until setTextDeadline() at the latest: a
  // text the owner took by then is Accepted, one it never took is Timeout and never delivered.
  virtual SetTextStatus sendSetText(Hwnd window, std::string_view text) = 0;
  // The same for a text its caller has found no NUL in (the API checks every text it is given):
  // a desktop that would search it for one need not pass over it again.
  virtual SetTextStatus sendCheckedText(Hwnd window, std::string_view text) {
    return sendSetText(window, text);
  }

  // --- What the host needs ---

  // The window belongs to the calling thread.
  virtual Hwnd createWindow(const WindowSpec& spec) = 0;
  // Destroys the window and its descendants; a no-op for a window that is gone.
  virtual void destroyWindow(Hwnd window) = 0;
  virtual void setCaption(Hwnd window, std::string_view caption) = 0;
  virtual void setHidden(Hwnd window, bool hidden) = 0;
  // Moves a window under another parent, on top of its new siblings.
  virtual void setParent(Hwnd window, Hwnd parent) = 0;
  // Installs (or, with an empty hook, removes) the change hook of a text box window.
  virtual void setTextHook(Hwnd window, TextHook hook) = 0;
  // Whether the window exists on this desktop right now.
  virtual bool isWindow(Hwnd window) = 0;
  // How the calling thread's window changes are published from now on; Prompt until set. A
  // desktop whose changes are seen at once anyway ignores it.
  virtual void setPublishing(Publishing) {}
  // Lets the program behind `window` bring its own window to the front, where the window
  // system keeps that to the program the user works in (as Windows does) and this one may
  // hand the right on; a desktop that leaves it to the windows' tokens does nothing.
  virtual void allowForeground(Hwnd) {}
  // The program and process behind a window, where the window system tells them.
  virtual std::optional<WindowOwner> windowOwner(Hwnd window) = 0;
  // The same for several windows, in their order; a desktop that can ask for them all in one
  // exchange with its server does.
  virtual std::vector<std::optional<WindowOwner>> windowOwners(std::span<const Hwnd> windows) {
    std::vector<std::optional<WindowOwner>> owners;
    owners.reserve(windows.size());
    for (Hwnd window : windows) {
      owners.push_back(windowOwner(window));
    }
    return owners;
  }

  // Delivers every set-text waiting for the calling thread's windows, and answers held texts
  // that are due; returns how many texts were delivered.
  virtual int pump() = 0;
  // Blocks until a set-text may be waiting for this thread or the timeout passes.
  virtual void waitForWork(std::chrono::milliseconds timeout) = 0;
  // What turns ready when work may be waiting for this thread (kNoWaitHandle if nothing
  // does). Readiness is a hint: also call pump() before blocking, since some work never wakes
  // it.
  virtual WaitHandle workHandle() = 0;
  // Whether the connection to the window system is seen broken without reading from it (its
  // server hung up); a desktop without a connection is never broken.
  virtual bool hungUp() { return false; }
  // True while the calling thread waits inside sendSetText.
  virtual bool isSending() = 0;
  // When this thread has to pump next so that a held text is answered in time (see
  // IncomingText::hold); empty while it holds none. waitForWork never sleeps past it; a loop
  // that blocks elsewhere must wake up by then.
  virtual std::optional<std::chrono::steady_clock::time_point> nextRelease() {
    return std::nullopt;
  }

  // The previous-instance flag: claims `name` for this process as a copy of `id` and answers
  // whether another claim of `id` (of another process, or an earlier one of this) already
  // held it. A claim under the same name for another id is no copy and holds nothing. Throws
  // when the claim cannot be made at all.
  virtual bool claimInstance(std::string_view name, std::string_view id, ClaimMode mode) = 0;
  // Names `box` on this process's holding claim of `id`: where later copies send to it.
  virtual void setInstanceBox(std::string_view name, std::string_view id, Hwnd box) = 0;
  // The claim of `id` that holds `name` now, and the box it names.
  virtual InstanceHolder instanceHolder(std::string_view name, std::string_view id) = 0;
};

// Thrown by pump() and waitForWork() once the connection to the window system is broken (its
// server went away): the desktop can do nothing more, and a caller that waited again would
// only spin. `place` is the backend's name for what it was connected to (DesktopWords::place);
// what() reads "lost the connection to " and that.
class QV_EXPORT ConnectionLost : public std::runtime_error {
 public:
  explicit ConnectionLost(const std::string& place)
      : std::runtime_error("lost the connection to " + place), place_(place) {}
  const std::string& place() const { return place_; }

 private:
  std::string place_;
};

// The bound of a walk: kWalkTimeout, or a shorter one that QUORVANE_WALK_TIMEOUT_MS gives in
// whole milliseconds (for tests; any other value is ignored).
QV_EXPORT std::chrono::milliseconds walkTimeout();

// How a backend speaks of its desktop, so that the messages of the layers above name no
// window system of their own. Each text is a phrase that a message builds a sentence around.
struct DesktopWords {
  std::string place;       // what the process is connected to: "the in-process desktop"
  std::string absent;      // there is none to connect to: "no desktop"
  std::string absentWhy;   // why, in a few words
  std::string absentHelp;  // what a person does about it
  std::string openHelp;    // what a person checks when it is there but cannot be opened
  std::string lostHelp;    // what a lost connection most likely means
};

// One backend that the build has compiled in. The build lists every backend's entry in one
// table; activeWindowSystem() chooses among them at run time.
struct BackendEntry {
  std::string_view name;  // as QUORVANE_DESKTOP names it, and as WindowSystem::name() says
  // Whether its programs meet programs of other processes: false for a desktop of this
  // process alone, which the default takes only when no other is available.
  bool shared = false;
  // Whether it has something to connect to here, as far as it can tell without trying.
  bool (*available)() = nullptr;
  // Starts it; throws std::runtime_error, in words a person can act on, when it cannot.
  std::shared_ptr<WindowSystem> (*create)() = nullptr;
  // Its words, as they stand now (they may name what the environment points at).
  DesktopWords (*words)() = nullptr;
};

// QUORVANE_DESKTOP names a backend this build does not have. what() lists those it has.
class QV_EXPORT UnknownDesktop : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Every backend of this build, shared ones first.
QV_EXPORT std::span<const BackendEntry* const> backends();

// The backend of this build called `name`; throws UnknownDesktop when there is none.
QV_EXPORT const BackendEntry& backendNamed(std::string_view name);

// The backend a program that has to meet other programs runs on: the one QUORVANE_DESKTOP
// names, else the first shared backend that is available here, else the first shared one of
// the build (whose words say why it is not). Null when the variable is unset and the build has
// no shared backend. Throws UnknownDesktop for a name the build lacks.
QV_EXPORT const BackendEntry* sessionBackend();

// The window system of this process: chosen on first use unless a test or program chose one
// first. The one QUORVANE_DESKTOP names, else the platform's default: the first shared backend
// available here, else the in-process desktop. Throws UnknownDesktop, or the backend's own
// error when the one named cannot start.
QV_EXPORT WindowSystem& activeWindowSystem();

// Chooses the backend by name. Throws UnknownDesktop when the build lacks it, and the
// backend's std::runtime_error when it cannot start. Replacing a backend in use is for tests
// only.
QV_EXPORT void selectWindowSystem(std::string_view name);

// Installs a given window system (a test's own desktop); returns the previous one.
QV_EXPORT std::shared_ptr<WindowSystem> installWindowSystem(std::shared_ptr<WindowSystem> system);

}  // namespace qv::winsys
