// The sender's side of set-text: WM_SETTEXT sent with a bound, a long text's slices ahead of
// it as WM_COPYDATA, and the wait for the answer on the thread's reply window, delivering only
// the texts sent to this thread's own windows meanwhile.

// rand_s, the system's random source, is declared only when asked for before any header.
#define _CRT_RAND_S
#include <cstdlib>

#include <algorithm>
#include <string>

#include "platform/base/utf.h"
#include "platform/winsys/win32/win32_desktop.h"
#include "platform/winsys/win32/win32_internal.h"

namespace qv::winsys {
namespace win32 {
namespace {

using Clock = std::chrono::steady_clock;

// How often a waiting sender looks whether its receiver's window is still there: a program
// that dies takes its windows with it but sends no answer.
constexpr std::chrono::milliseconds kLivenessSlice{50};

// SMTO_NORMAL lets the texts sent to this thread in while it waits (an answer sent back into
// its own box). Not SMTO_BLOCK, which would deadlock that answer; and not SMTO_ABORTIFHUNG,
// which gives up at once on a thread that has not looked at its queue for 5 s even when it is
// back to pumping: a receiver gets the whole bound to take a text, and a hung one reaches it.
constexpr UINT kSendFlags = SMTO_NORMAL;

// An answer no other program could guess, so that none can answer for the receiver.
uint32_t newSerial(const ThreadState& state) {
  for (;;) {
    unsigned int drawn = 0;
    if (rand_s(&drawn) != 0) {
      continue;
    }
    const uint32_t serial = drawn & wire::kSerialMask;
    if (serial != 0 && std::none_of(state.sends.begin(), state.sends.end(),
                                    [&](const PendingSend* s) { return s->serial == serial; })) {
      return serial;
    }
  }
}

UINT millisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<UINT>(left.count()) : 0;
}

// A send the system gave up on: the window went, or its thread did not take the message
// within the bound, and then the system withdrew it.
SetTextStatus failedSend(HWND target) {
  return IsWindow(target) ? SetTextStatus::Timeout : SetTextStatus::NoWindow;
}

// Sends the text; answers nothing when the receiver has taken it and its answer is to come.
std::optional<SetTextStatus> transmit(HWND target, HWND replyWindow, uint32_t serial,
                                      const std::u16string& units, Clock::time_point deadline) {
  const auto reply32 = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(replyWindow));
  std::size_t at = 0;
  DWORD_PTR result = 0;
  while (units.size() - at > wire::kSliceUnits) {
    const UINT left = millisecondsLeft(deadline);
    if (left == 0) {
      return SetTextStatus::Timeout;
    }
    COPYDATASTRUCT slice = {};
    slice.dwData = static_cast<ULONG_PTR>(wire::encode(wire::SliceKey{serial, at}));
    slice.cbData = static_cast<DWORD>(wire::kSliceUnits * sizeof(char16_t));
    slice.lpData = const_cast<char16_t*>(units.data() + at);
    if (SendMessageTimeoutW(target, WM_COPYDATA, static_cast<WPARAM>(reply32),
                            reinterpret_cast<LPARAM>(&slice), kSendFlags, left, &result) == 0) {
      return failedSend(target);
    }
    if (static_cast<int64_t>(result) != wire::kPartTaken) {
      return wire::outcomeOf(static_cast<int64_t>(result));
    }
    at += wire::kSliceUnits;
  }
  const UINT left = millisecondsLeft(deadline);
  if (left == 0) {
    return SetTextStatus::Timeout;
  }
  const uint64_t request = wire::encode(wire::Request{reply32, serial, at != 0});
  if (SendMessageTimeoutW(target, WM_SETTEXT, static_cast<WPARAM>(request),
                          reinterpret_cast<LPARAM>(units.c_str() + at), kSendFlags, left,
                          &result) == 0) {
    return failedSend(target);
  }
  if (static_cast<int64_t>(result) == wire::kTaken) {
    return std::nullopt;
  }
  return wire::outcomeOf(static_cast<int64_t>(result));
}

// The receiver has the text: waits for its answer until the bound, when a taken text counts
// as accepted.
SetTextStatus awaitAnswer(ThreadState& state, const PendingSend& send, HWND target,
                          Clock::time_point deadline) {
  for (;;) {
    pumpThread(state);
    if (send.status) {
      return *send.status;
    }
    const auto now = Clock::now();
    if (now >= deadline) {
      return SetTextStatus::Accepted;
    }
    if (!IsWindow(target)) {
      pumpThread(state);
      return send.status.value_or(SetTextStatus::NoWindow);
    }
    auto wakeAt = std::min(deadline, now + kLivenessSlice);
    if (auto due = nextHeldDue(state)) {
      wakeAt = std::min(wakeAt, *due);
    }
    MsgWaitForMultipleObjectsEx(0, nullptr, millisecondsLeft(wakeAt), QS_SENDMESSAGE, 0);
  }
}

}  // namespace
}  // namespace win32

SetTextStatus Win32Desktop::sendSetText(Hwnd window, std::string_view text) {
  const std::string_view cut = base::untilNul(text);
  if (cut.size() > kMaxTextBytes) {
    return SetTextStatus::TooLong;
  }
  if (!isHandle(window)) {
    return SetTextStatus::NoWindow;
  }
  HWND target = win32::toNative(window);
  const DWORD thread = GetWindowThreadProcessId(target, nullptr);
  if (thread == 0) {
    return SetTextStatus::NoWindow;
  }
  if (thread == GetCurrentThreadId()) {
    if (win32::WindowRecord* record = win32::recordOf(target); record != nullptr && record->hook) {
      std::shared_ptr<const TextHook> hook = record->hook;
      (*hook)(IncomingText{std::string(cut), SetTextOrigin::OwnThread, [](SetTextStatus) {}});
    } else {
      setCaption(window, cut);
    }
    return SetTextStatus::Processed;
  }

  win32::ThreadState& state = win32::threadState();
  if (state.sendDepth >= win32::kMaxSendDepth) {
    return SetTextStatus::Busy;
  }
  HWND replyWindow = state.replyWindow();
  if (replyWindow == nullptr) {
    return SetTextStatus::Busy;
  }
  const auto deadline = setTextDeadline();
  const std::u16string units = base::fromUtf8(cut);
  win32::PendingSend send{win32::newSerial(state), target, std::nullopt};
  state.sends.push_back(&send);
  ++state.sendDepth;
  ++state.delivering;
  struct Leave {
    win32::ThreadState& state;
    win32::PendingSend* send;
    ~Leave() {
      std::erase(state.sends, send);
      --state.sendDepth;
      --state.delivering;
      // Texts that came in while the system had the send are the pump's now.
      if (!state.taken.empty()) {
        SetEvent(state.workEvent());
      }
    }
  } leave{state, &send};

  if (std::optional<SetTextStatus> now =
          win32::transmit(target, replyWindow, send.serial, units, deadline)) {
    return *now;
  }
  return win32::awaitAnswer(state, send, target, deadline);
}

bool Win32Desktop::isSending() {
  return win32::threadState().sendDepth > 0;
}

}  // namespace qv::winsys
