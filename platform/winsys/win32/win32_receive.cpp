// The receiver's side of set-text: taking a text (whole, or from the slices sent ahead of it),
// handing it to the box's hook, and answering; each thread's state, its pump and its wait.
#include <algorithm>
#include <span>
#include <string>

#include "platform/base/utf.h"
#include "platform/winsys/win32/win32_desktop.h"
#include "platform/winsys/win32/win32_internal.h"

namespace qv::winsys {
namespace win32 {
namespace {

uint32_t bitsOf(HWND window) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(window));
}

HWND windowOf(uint32_t bits) {
  return fromBits<HWND>(bits);
}

// Set once the thread's state is destroyed; being trivial, it outlives it.
thread_local bool tStateGone = false;

LRESULT refused() {
  return static_cast<LRESULT>(wire::statusResult(SetTextStatus::Malformed));
}

// The answers to this thread's sends arrive here.
LRESULT CALLBACK replyProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != kDoneMessage || tStateGone) {
    return DefWindowProcW(window, message, wParam, lParam);
  }
  const auto serial = static_cast<uint32_t>(wParam) & wire::kSerialMask;
  const wire::Done done = wire::decodeDone(static_cast<uint64_t>(lParam));
  for (PendingSend* send : threadState().sends) {
    if (send->serial == serial && bitsOf(send->box) == done.box && !send->status) {
      send->status = done.status;
    }
  }
  return 0;
}

void deliver(ThreadState& state, HWND box, std::string text,
             const std::shared_ptr<Answer>& answer) {
  WindowRecord* record = recordOf(box);
  if (record == nullptr || !record->hook) {
    // The box went (it answered NoWindow then) or gave up its hook since it took the text.
    answer->send(SetTextStatus::Malformed);
    return;
  }
  std::shared_ptr<const TextHook> hook = record->hook;
  ++state.delivered;
  SetTextReply reply = [answer](SetTextStatus status) { answer->send(status); };
  auto hold = [answer] {
    threadState().held.push_back({std::chrono::steady_clock::now() + kHoldLimit, answer});
  };
  (*hook)(IncomingText{std::move(text), SetTextOrigin::Foreign, std::move(reply), hold});
}

}  // namespace

void Answer::send(SetTextStatus status) {
  if (answered.exchange(true) || replyWindow == nullptr) {
    return;
  }
  SendNotifyMessageW(replyWindow, kDoneMessage, serial,
                     static_cast<LPARAM>(wire::encode(wire::Done{bitsOf(box), status})));
}

ThreadState::ThreadState() = default;

ThreadState::~ThreadState() {
  tStateGone = true;
  // The thread's windows go with it; only the event is left to close.
  if (event_ != nullptr) {
    CloseHandle(event_);
  }
}

HWND ThreadState::replyWindow() {
  if (reply_ != nullptr && IsWindow(reply_)) {
    return reply_;
  }
  static const ATOM registered = [] {
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = replyProc;
    windowClass.hInstance = moduleHandle();
    windowClass.lpszClassName = L"QuorvaneReplyWindow";
    return RegisterClassExW(&windowClass);
  }();
  if (registered == 0) {
    return nullptr;
  }
  // Message-only: no walk sees it, and it takes the answers all the same.
  reply_ = CreateWindowExW(0, L"QuorvaneReplyWindow", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                           moduleHandle(), nullptr);
  return reply_;
}

HANDLE ThreadState::workEvent() {
  if (event_ == nullptr) {
    event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  return event_;
}

ThreadState& threadState() {
  thread_local ThreadState state;
  return state;
}

LRESULT receiveSetText(HWND box, WPARAM wParam, LPARAM lParam) {
  WindowRecord* record = recordOf(box);
  if (record == nullptr || !record->hook || tStateGone) {
    return refused();
  }
  ThreadState& state = threadState();
  const wire::Request request = wire::decodeRequest(static_cast<uint64_t>(wParam));
  std::u16string units;
  if (request.continued) {
    std::optional<std::u16string> sliced =
        state.assemblies.take(request.replyWindow, request.serial);
    if (!sliced) {
      return refused();
    }
    units = std::move(*sliced);
  }
  if (lParam != 0) {
    units += fromBits<const char16_t*>(static_cast<uintptr_t>(lParam));
  }
  std::string text = base::toUtf8(base::untilNul(std::u16string_view(units)));
  if (text.size() > kMaxTextBytes) {
    return refused();
  }
  auto answer = std::make_shared<Answer>();
  answer->replyWindow = windowOf(request.replyWindow);
  answer->box = box;
  answer->serial = request.serial;
  // Taken now, before the hook runs, however long it takes: its sender stops waiting on the
  // system and waits for the answer on its reply window. A plain WM_SETTEXT from a program
  // that names no reply window has its whole answer in this one.
  ReplyMessage(request.replyWindow != 0 ? static_cast<LRESULT>(wire::kTaken) : TRUE);
  std::erase_if(record->outstanding, [](const std::weak_ptr<Answer>& a) { return a.expired(); });
  record->outstanding.push_back(answer);
  if (state.delivering > 0) {
    deliver(state, box, std::move(text), answer);
  } else {
    // Sent messages arrive in whatever wait the thread is in; texts go to their hooks only
    // from its pump or its own sends, as on every desktop.
    state.taken.push_back({box, std::move(text), answer});
    SetEvent(state.workEvent());
  }
  return static_cast<LRESULT>(wire::kTaken);
}

LRESULT receiveSlice(HWND box, WPARAM wParam, LPARAM lParam) {
  WindowRecord* record = recordOf(box);
  const auto* slice = fromBits<const COPYDATASTRUCT*>(static_cast<uintptr_t>(lParam));
  if (record == nullptr || !record->hook || tStateGone || slice == nullptr ||
      slice->cbData % 2 != 0 || (slice->cbData != 0 && slice->lpData == nullptr)) {
    return refused();
  }
  const std::span<const char16_t> units(static_cast<const char16_t*>(slice->lpData),
                                        slice->cbData / 2);
  if (!threadState().assemblies.add(static_cast<uint32_t>(wParam),
                                    wire::decodeSlice(static_cast<uint64_t>(slice->dwData)),
                                    units)) {
    return refused();
  }
  return static_cast<LRESULT>(wire::kPartTaken);
}

void orphanOutstanding(WindowRecord& record) {
  for (const std::weak_ptr<Answer>& weak : record.outstanding) {
    if (std::shared_ptr<Answer> answer = weak.lock()) {
      if (tStateGone) {
        // The thread is ending and its windows go with it, after its state.
        answer->send(SetTextStatus::NoWindow);
      } else {
        threadState().orphans.push_back(std::move(answer));
      }
    }
  }
  record.outstanding.clear();
}

void answerOrphans(ThreadState& state) {
  std::vector<std::shared_ptr<Answer>> orphans;
  orphans.swap(state.orphans);
  for (const auto& answer : orphans) {
    answer->send(SetTextStatus::NoWindow);
  }
}

int pumpThread(ThreadState& state) {
  ++state.delivering;
  const int before = state.delivered;
  ResetEvent(state.workEvent());
  // Runs the window procedures of every message sent to this thread's windows; posted
  // messages stay where they are, for the thread's own loop.
  MSG message;
  PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  while (!state.taken.empty()) {
    TakenText next = std::move(state.taken.front());
    state.taken.pop_front();
    deliver(state, next.box, std::move(next.text), next.answer);
  }
  answerOrphans(state);
  releaseHeld(state);
  --state.delivering;
  return state.delivered - before;
}

void releaseHeld(ThreadState& state) {
  if (state.held.empty()) {
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  std::vector<std::shared_ptr<Answer>> due;
  std::erase_if(state.held, [&](Held& held) {
    if (held.answer->answered.load()) {
      return true;
    }
    if (held.due <= now) {
      due.push_back(std::move(held.answer));
      return true;
    }
    return false;
  });
  for (const auto& answer : due) {
    answer->send(SetTextStatus::Accepted);
  }
}

std::optional<std::chrono::steady_clock::time_point> nextHeldDue(const ThreadState& state) {
  std::optional<std::chrono::steady_clock::time_point> next;
  for (const Held& held : state.held) {
    if (!held.answer->answered.load() && (!next || held.due < *next)) {
      next = held.due;
    }
  }
  return next;
}

}  // namespace win32

int Win32Desktop::pump() {
  return win32::pumpThread(win32::threadState());
}

void Win32Desktop::waitForWork(std::chrono::milliseconds timeout) {
  win32::ThreadState& state = win32::threadState();
  if (!state.taken.empty()) {
    return;
  }
  auto wait = std::max(timeout, std::chrono::milliseconds(0));
  if (auto due = win32::nextHeldDue(state)) {
    wait = std::clamp(
        std::chrono::ceil<std::chrono::milliseconds>(*due - std::chrono::steady_clock::now()),
        std::chrono::milliseconds(0), wait);
  }
  HANDLE event = state.workEvent();
  const auto ms = static_cast<DWORD>(std::min<int64_t>(wait.count(), INFINITE - 1));
  MsgWaitForMultipleObjectsEx(event != nullptr ? 1 : 0, &event, ms, QS_SENDMESSAGE, 0);
}

WaitHandle Win32Desktop::workHandle() {
  return win32::threadState().workEvent();
}

std::optional<std::chrono::steady_clock::time_point> Win32Desktop::nextRelease() {
  return win32::nextHeldDue(win32::threadState());
}

}  // namespace qv::winsys
