// What the Win32 backend's files share: the conversion between the seam's handles and the
// system's, the window record each of our windows carries, and the state of each thread that
// sends or receives texts.
#pragma once

// The seam before <windows.h>, which defines GW_CHILD as a macro where the seam declares it.
#include "platform/winsys/win32/win32_wire.h"
#include "platform/winsys/window_system.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv::winsys::win32 {

// A window handle means 32 bits on every Windows, whatever the pointer's width. The seam's
// handles are positive, so a window whose handle has its top bit set cannot be named: the
// walk passes over it and a window of ours is never made with one.
// Win32 carries pointers and handles in integer parameters, and numbers in handle-typed slots
// (a window property): this is the one way from the integer to the pointer.
template <typename Pointer>
Pointer fromBits(uintptr_t bits) {
  return reinterpret_cast<Pointer>(bits);  // NOLINT(performance-no-int-to-ptr): see above
}

inline HWND toNative(Hwnd window) {
  return fromBits<HWND>(static_cast<uint32_t>(window));
}

inline Hwnd toHandle(HWND window) {
  const auto bits = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(window));
  return bits <= 0x7FFFFFFFu ? static_cast<Hwnd>(bits) : 0;
}

// Messages of our own classes: the final answer to a text (sent to the sender's reply window
// with SendNotifyMessageW: wParam the request's serial, lParam a wire::Done), and a caption
// asked for by another thread of this process.
inline constexpr UINT kDoneMessage = WM_APP + 0x151;
inline constexpr UINT kCaptionMessage = WM_APP + 0x152;

// How deep one thread's sends may nest; a deeper one is answered Busy unsent.
inline constexpr int kMaxSendDepth = 8;

// The answer owed to one text that a box took from elsewhere. The first answer wins; the
// sender, waiting on its reply window, learns it from the kDoneMessage.
struct Answer {
  HWND replyWindow = nullptr;
  HWND box = nullptr;
  uint32_t serial = 0;
  std::atomic<bool> answered{false};

  void send(SetTextStatus status);
};

// What each window of our own classes carries, reached through its first extra bytes. Only
// the owning thread touches it, but for the caption another thread of the process asks for.
struct WindowRecord {
  std::shared_ptr<const TextHook> hook;
  std::vector<std::weak_ptr<Answer>> outstanding;  // taken texts still unanswered
  std::optional<std::wstring> wantedCaption;       // guarded by captionLock()
};

// The record of a window of this process made by our classes, or null.
WindowRecord* recordOf(HWND window);

// A text taken while its thread was doing something else than pumping or sending, kept for
// the next pump.
struct TakenText {
  HWND box = nullptr;
  std::string text;
  std::shared_ptr<Answer> answer;
};

struct Held {
  std::chrono::steady_clock::time_point due;
  std::shared_ptr<Answer> answer;
};

// One send of this thread that waits for its answer.
struct PendingSend {
  uint32_t serial = 0;
  HWND box = nullptr;
  std::optional<SetTextStatus> status;
};

struct ThreadState {
  ThreadState();
  ~ThreadState();
  ThreadState(const ThreadState&) = delete;
  ThreadState& operator=(const ThreadState&) = delete;

  // The hidden message-only window that the answers to this thread's sends come to.
  HWND replyWindow();
  // Set while texts wait in `taken`.
  HANDLE workEvent();

  int sendDepth = 0;
  int delivering = 0;  // inside pump() or a send: taken texts go to their hooks at once
  int delivered = 0;
  std::deque<TakenText> taken;
  std::vector<Held> held;
  std::vector<PendingSend*> sends;
  wire::Assemblies assemblies;
  std::vector<std::shared_ptr<Answer>> orphans;  // owed NoWindow by a box being destroyed

 private:
  HWND reply_ = nullptr;
  HANDLE event_ = nullptr;
};

ThreadState& threadState();

// The module our window classes belong to: the run time's own.
HINSTANCE moduleHandle();

// Registers (once per process) a class of our own under `name`, whose windows carry a record;
// answers the class name as the system spells it, or empty when it cannot be registered.
std::wstring ownClass(const std::string& name);

// The box's window procedure's share of set-text: WM_SETTEXT and WM_COPYDATA from elsewhere.
LRESULT receiveSetText(HWND box, WPARAM wParam, LPARAM lParam);
LRESULT receiveSlice(HWND box, WPARAM wParam, LPARAM lParam);
// A box goes: every text it took and has not answered is answered NoWindow, once the window
// is gone (its senders look).
void orphanOutstanding(WindowRecord& record);
void answerOrphans(ThreadState& state);

// Delivers what waits for this thread (sent messages first, then the taken texts), and
// answers the held texts that are due.
int pumpThread(ThreadState& state);
void releaseHeld(ThreadState& state);
std::optional<std::chrono::steady_clock::time_point> nextHeldDue(const ThreadState& state);

// A window's caption, read without sending it a message (a hung owner cannot hold a walk).
std::wstring captionOf(HWND window);

std::wstring wide(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

}  // namespace qv::winsys::win32
