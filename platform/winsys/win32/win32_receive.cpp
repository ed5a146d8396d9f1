// The receiver's side of set-text: taking a text (whole, or from the slices sent ahead of it),
// handing it to the box's hook, and answering; each thread's state, its pump and its wait.
#include <algorithm>
#include <string>

#include "platform/base/utf.h"
#include "platform/winsys/win32/win32_desktop.h"
#include "platform/winsys/win32/win32_internal.h"

namespace qv::winsys {
namespace win32 {
namespace {

HWND replyWindowOf(WPARAM wParam) {
  return reinterpret_cast<HWND>(static_cast<uintptr_t>(static_cast<uint32_t>(wParam)));
}

bool sameWindow(HWND a, HWND b) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(a)) ==
         static_cast<uint32_t>(reinterpret_cast<uintptr_t>(b));
}

SetTextStatus statusFromWire(LPARAM value) {
  const auto status = static_cast<SetTextStatus>(value & 0xFF);
  switch (status) {
    case SetTextStatus::Processed:
    case SetTextStatus::Busy:
    case SetTextStatus::Malformed:
    case SetTextStatus::Accepted:
    case SetTextStatus::NoWindow:
      return status;
    default:
      // The receiver has read the request: sending it again could deliver it twice.
      return SetTextStatus::Accepted;
  }
}

// The answers to this thread's sends arrive here.
LRESULT CALLBACK replyProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != kDoneMessage) {
    return DefWindowProcW(window, message, wParam, lParam);
  }
  const auto serial = static_cast<uint32_t>(wParam) & kSerialMask;
  const auto box = reinterpret_cast<HWND>(
      static_cast<uintptr_t>(static_cast<uint32_t>(static_cast<uint64_t>(lParam) >> 8)));
  for (PendingSend* send : threadState().sends) {
    if (send->serial == serial && sameWindow(send->box, box) && !send->status) {
      send->status = statusFromWire(lParam);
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

Assembly* assemblyOf(ThreadState& state, HWND replyWindow, uint32_t serial) {
  auto found =
      std::find_if(state.assemblies.begin(), state.assemblies.end(), [&](const Assembly& a) {
        return sameWindow(a.replyWindow, replyWindow) && a.serial == serial;
      });
  return found == state.assemblies.end() ? nullptr : &*found;
}

void dropAssembly(ThreadState& state, const Assembly* assembly) {
  std::erase_if(state.assemblies, [&](const Assembly& a) { return &a == assembly; });
}

}  // namespace

void Answer::send(SetTextStatus status) {
  if (answered.exchange(true) || replyWindow == nullptr) {
    return;
  }
  const auto box32 = static_cast<uint64_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(box)));
  SendNotifyMessageW(replyWindow, kDoneMessage, serial,
                     static_cast<LPARAM>((box32 << 8) | static_cast<uint64_t>(status)));
}

ThreadState::ThreadState() = default;

ThreadState::~ThreadState() {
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
  if (record == nullptr || !record->hook) {
    return statusResult(SetTextStatus::Malformed);
  }
  ThreadState& state = threadState();
  const auto bits = static_cast<uint64_t>(wParam);
  HWND replyWindow = replyWindowOf(wParam);
  const auto serial = static_cast<uint32_t>(bits >> 32) & kSerialMask;
  std::u16string units;
  if ((bits & kContinued) != 0) {
    Assembly* assembly = assemblyOf(state, replyWindow, serial);
    if (assembly == nullptr) {
      return statusResult(SetTextStatus::Malformed);
    }
    units = std::move(assembly->units);
    dropAssembly(state, assembly);
  }
  if (lParam != 0) {
    units += reinterpret_cast<const char16_t*>(lParam);
  }
  std::string text = base::toUtf8(base::untilNul(std::u16string_view(units)));
  if (text.size() > kMaxTextBytes) {
    return statusResult(SetTextStatus::Malformed);
  }
  auto answer = std::make_shared<Answer>();
  answer->replyWindow = replyWindow;
  answer->box = box;
  answer->serial = serial;
  // Taken now, before the hook runs, however long it takes: its sender stops waiting on the
  // system and waits for the answer on its reply window. A plain WM_SETTEXT from a program
  // that names no reply window has its whole answer in this one.
  ReplyMessage(replyWindow != nullptr ? kTaken : TRUE);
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
  return kTaken;
}

LRESULT receiveSlice(HWND box, WPARAM wParam, LPARAM lParam) {
  WindowRecord* record = recordOf(box);
  const auto* slice = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
  if (record == nullptr || !record->hook || slice == nullptr || slice->cbData % 2 != 0) {
    return statusResult(SetTextStatus::Malformed);
  }
  ThreadState& state = threadState();
  HWND replyWindow = replyWindowOf(wParam);
  const auto key = static_cast<uint64_t>(slice->dwData);
  const auto serial = static_cast<uint32_t>(key) & kSerialMask;
  const auto offset = static_cast<std::size_t>(key >> 32);
  const std::size_t count = slice->cbData / 2;
  Assembly* assembly = assemblyOf(state, replyWindow, serial);
  if (assembly == nullptr && offset == 0) {
    if (state.assemblies.size() >= kMaxAssemblies) {
      state.assemblies.pop_front();
    }
    assembly = &state.assemblies.emplace_back(Assembly{replyWindow, serial, {}});
  }
  // Slices come in order, and a text ends within the longest allowed (a UTF-16 unit is at
  // least one byte of UTF-8).
  if (assembly == nullptr || assembly->units.size() != offset || offset + count > kMaxTextBytes) {
    dropAssembly(state, assembly);
    return statusResult(SetTextStatus::Malformed);
  }
  assembly->units.append(static_cast<const char16_t*>(slice->lpData), count);
  return kPartTaken;
}

void orphanOutstanding(WindowRecord& record) {
  ThreadState& state = threadState();
  for (const std::weak_ptr<Answer>& weak : record.outstanding) {
    if (std::shared_ptr<Answer> answer = weak.lock()) {
      state.orphans.push_back(std::move(answer));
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
