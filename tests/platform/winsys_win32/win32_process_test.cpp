// The Win32 desktop across processes: what the contract suite, whose peers are threads, cannot
// show. Each peer is a real program (win32_peer.cpp) that joins this test's desktop.
// The seam before <windows.h>, which defines GW_CHILD as a macro where the seam declares it.
#include "platform/winsys/win32/win32_internal.h"
#include "platform/winsys/window_system.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qv::winsys {
namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 30s;

// A peer program with pipes for its input and output, killed when the object goes.
class Peer {
 public:
  explicit Peer(const std::wstring& arguments) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE childInput = nullptr;
    HANDLE childOutput = nullptr;
    if (!CreatePipe(&childInput, &input_, &inherit, 0) ||
        !CreatePipe(&output_, &childOutput, &inherit, 0)) {
      throw std::runtime_error("CreatePipe failed");
    }
    SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(output_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childInput;
    startup.hStdOutput = childOutput;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    std::wstring command = L"\"" + peerPath() + L"\" " + arguments;
    PROCESS_INFORMATION process = {};
    const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &process);
    CloseHandle(childInput);
    CloseHandle(childOutput);
    if (!started) {
      throw std::runtime_error("cannot start win32_peer.exe");
    }
    CloseHandle(process.hThread);
    process_ = process.hProcess;
    reader_ = std::thread([this] { read(); });
  }

  ~Peer() {
    kill();
    CloseHandle(input_);
    reader_.join();
    CloseHandle(output_);
    CloseHandle(process_);
  }

  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // The next line the peer wrote, or nothing once it has ended or the patience ran out.
  std::optional<std::string> line() {
    std::unique_lock guard(lock_);
    if (!arrived_.wait_for(guard, kPatience, [&] { return !lines_.empty() || ended_; }) ||
        lines_.empty()) {
      return std::nullopt;
    }
    std::string next = std::move(lines_.front());
    lines_.pop_front();
    return next;
  }

  // The box the peer published: its first line is "ready <box>".
  Hwnd box() {
    while (box_ == 0) {
      const std::optional<std::string> next = line();
      if (!next) {
        return 0;
      }
      if (next->rfind("ready ", 0) == 0) {
        box_ = static_cast<Hwnd>(std::stol(next->substr(6)));
      } else {
        others_.push_back(*next);
      }
    }
    return box_;
  }

  // Whether Wine failed to start the program at all: it ended with status 1 and said nothing.
  bool neverStarted() {
    DWORD status = 0;
    return WaitForSingleObject(process_, 0) == WAIT_OBJECT_0 &&
           GetExitCodeProcess(process_, &status) && status == 1 && box_ == 0 && others_.empty();
  }

  const std::vector<std::string>& linesBeforeReady() const { return others_; }

  void writeLine(const std::string& text) {
    const std::string whole = text + "\n";
    DWORD written = 0;
    WriteFile(input_, whole.data(), static_cast<DWORD>(whole.size()), &written, nullptr);
  }

  void kill() {
    TerminateProcess(process_, 9);
    WaitForSingleObject(process_, INFINITE);
  }

  DWORD id() const { return GetProcessId(process_); }

 private:
  static std::wstring peerPath() {
    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self, length);
    return path.substr(0, path.find_last_of(L"\\/") + 1) + L"win32_peer.exe";
  }

  void read() {
    std::string pending;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(output_, buffer, sizeof buffer, &got, nullptr) && got > 0) {
      pending.append(buffer, got);
      for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
        std::string next = pending.substr(0, end);
        if (!next.empty() && next.back() == '\r') {
          next.pop_back();
        }
        pending.erase(0, end + 1);
        std::lock_guard guard(lock_);
        lines_.push_back(std::move(next));
        arrived_.notify_all();
      }
    }
    std::lock_guard guard(lock_);
    ended_ = true;
    arrived_.notify_all();
  }

  HANDLE process_ = nullptr;
  HANDLE input_ = nullptr;
  HANDLE output_ = nullptr;
  std::thread reader_;
  std::mutex lock_;
  std::condition_variable arrived_;
  std::deque<std::string> lines_;
  std::vector<std::string> others_;
  bool ended_ = false;
  Hwnd box_ = 0;
};

// A peer that has published its box. Wine now and then fails to start a program under load;
// such a start is tried once more, and said so.
std::unique_ptr<Peer> startPeer(const std::wstring& arguments) {
  auto peer = std::make_unique<Peer>(arguments);
  if (peer->box() == 0 && peer->neverStarted()) {
    std::fprintf(stderr, "win32_peer.exe did not start under Wine; starting it once more\n");
    peer = std::make_unique<Peer>(arguments);
    peer->box();
  }
  return peer;
}

class Win32Processes : public ::testing::Test {
 protected:
  void SetUp() override { desktop_ = backendNamed("win32").create(); }

  void TearDown() override {
    for (auto it = windows_.rbegin(); it != windows_.rend(); ++it) {
      ws().destroyWindow(*it);
    }
  }

  WindowSystem& ws() { return *desktop_; }

  Hwnd make(const WindowSpec& spec) {
    const Hwnd window = ws().createWindow(spec);
    windows_.push_back(window);
    return window;
  }

  // A box of this thread that records what it takes and whether it was sending then.
  Hwnd makeBox() {
    const Hwnd top = make({"QvTestTop", "test", 0});
    const Hwnd box = make({"QvTestBox", "", top});
    ws().setTextHook(box, [this](IncomingText incoming) {
      received_.push_back({incoming.text, ws().isSending()});
      incoming.reply(SetTextStatus::Processed);
    });
    return box;
  }

  std::shared_ptr<WindowSystem> desktop_;
  std::vector<Hwnd> windows_;
  std::vector<std::pair<std::string, bool>> received_;
};

TEST_F(Win32Processes, TextsGoBothWaysAndAnAnswerSentBackArrivesWithinTheSend) {
  auto peer = startPeer(L"box");
  const Hwnd peerBox = peer->box();
  ASSERT_GT(peerBox, 0);
  const Hwnd myBox = makeBox();

  const std::string request = "echo:" + std::to_string(myBox) + ":the answer";
  EXPECT_EQ(ws().sendSetText(peerBox, request), SetTextStatus::Processed);
  ASSERT_EQ(received_.size(), 1u) << "the answer came before the send returned";
  EXPECT_EQ(received_[0].first, "the answer");
  EXPECT_TRUE(received_[0].second) << "it arrived while this thread waited in its send";
  EXPECT_EQ(peer->line(), "got " + std::to_string(request.size()) + " " + request);
  EXPECT_EQ(peer->line(), "echoed Processed");

  // The longest text crosses in slices; one byte more is not sent at all.
  const std::string longest(kMaxTextBytes, 'q');
  EXPECT_EQ(ws().sendSetText(peerBox, longest), SetTextStatus::Processed);
  EXPECT_EQ(peer->line(), "got " + std::to_string(kMaxTextBytes) + " " + longest.substr(0, 40));
  const std::string wide = std::string(kMaxTextBytes / 3 - 1, 'x') + "\xE6\x9D\xB1";
  EXPECT_EQ(ws().sendSetText(peerBox, wide), SetTextStatus::Processed);
  EXPECT_EQ(peer->line(), "got " + std::to_string(wide.size()) + " " + wide.substr(0, 40));
  EXPECT_EQ(ws().sendSetText(peerBox, longest + "q"), SetTextStatus::TooLong);
}

TEST_F(Win32Processes, AnotherProgramsWindowsAreWalkedAndNamed) {
  auto peer = startPeer(L"box");
  const Hwnd peerBox = peer->box();
  ASSERT_GT(peerBox, 0);
  const Hwnd top = ws().getParent(peerBox);
  ASSERT_GT(top, 0);
  EXPECT_EQ(ws().getClassName(top), "QvPeerTop");
  EXPECT_EQ(ws().getWindowText(top), "peer ü");
  EXPECT_EQ(ws().getWindowTextLength(top), 7);
  EXPECT_EQ(ws().getWindow(top, GW_CHILD), peerBox);
  EXPECT_EQ(ws().getClassName(peerBox), "QvPeerBox");

  std::vector<Hwnd> tops;
  thread_local std::vector<Hwnd>* tFound = nullptr;
  tFound = &tops;
  ws().enumWindows(
      [](Hwnd window, int32_t) {
        tFound->push_back(window);
        return 1;
      },
      0);
  EXPECT_NE(std::find(tops.begin(), tops.end(), top), tops.end());

  const std::optional<WindowOwner> owner = ws().windowOwner(peerBox);
  ASSERT_TRUE(owner.has_value());
  EXPECT_EQ(owner->pid, static_cast<int64_t>(peer->id()));
  EXPECT_EQ(owner->program, "win32_peer.exe");

  // A frame of another program refuses a text from outside, its caption unchanged, and so
  // does it the message by which a thread of its own program sets its caption.
  EXPECT_EQ(ws().sendSetText(top, "renamed"), SetTextStatus::Malformed);
  EXPECT_EQ(ws().getWindowText(top), "peer ü");
  DWORD_PTR ignored = 0;
  ASSERT_NE(SendMessageTimeoutW(win32::toNative(top), win32::kCaptionMessage, 0, 0, SMTO_NORMAL,
                                30000, &ignored),
            0);
  EXPECT_EQ(ws().getWindowText(top), "peer ü");
}

// The one test here that waits out the bound: a program that does not pump never gets the
// text, not even once it pumps again.
TEST_F(Win32Processes, AStoppedReceiverTimesOutAndNeverGetsTheTextLater) {
  auto peer = startPeer(L"hang");
  const Hwnd peerBox = peer->box();
  ASSERT_GT(peerBox, 0);
  EXPECT_EQ(ws().sendSetText(peerBox, "first"), SetTextStatus::Timeout);
  peer->writeLine("go on");
  EXPECT_EQ(ws().sendSetText(peerBox, "second"), SetTextStatus::Processed);
  EXPECT_EQ(peer->line(), "got 6 second") << "the withdrawn text never arrives";
}

TEST_F(Win32Processes, AReceiverKilledWithTheTextAnswersNoWindowBeforeTheBound) {
  auto peer = startPeer(L"keep");
  const Hwnd peerBox = peer->box();
  ASSERT_GT(peerBox, 0);
  auto status = std::async(std::launch::async, [&] {
    auto desktop = backendNamed("win32").create();
    return desktop->sendSetText(peerBox, "kept and lost");
  });
  ASSERT_EQ(peer->line(), "kept");
  peer->kill();
  // Had the sender waited out its bound, the taken text would be Accepted.
  EXPECT_EQ(status.get(), SetTextStatus::NoWindow);
  EXPECT_FALSE(ws().isWindow(peerBox));
}

TEST_F(Win32Processes, TheOneCopyClaimIsSeenAcrossProgramsAndGoesWithItsHolder) {
  const std::string name = "QuorvaneClaimTest-" + std::to_string(GetCurrentProcessId());
  const std::string id = "the id\nwith a second line";
  auto peer = startPeer(L"claim " + std::wstring(name.begin(), name.end()) + L" \"the id\"");
  const Hwnd peerBox = peer->box();
  ASSERT_GT(peerBox, 0);
  ASSERT_EQ(peer->linesBeforeReady(), std::vector<std::string>{"claimed 0"});

  EXPECT_TRUE(ws().claimInstance(name, "the id", ClaimMode::Join)) << "the peer holds it";
  InstanceHolder holder = ws().instanceHolder(name, "the id");
  EXPECT_TRUE(holder.held);
  EXPECT_EQ(holder.box, peerBox);
  EXPECT_GT(holder.claim, 0);
  EXPECT_FALSE(ws().instanceHolder(name, "the id ").held) << "ids compare whole";
  EXPECT_FALSE(ws().claimInstance(name, id, ClaimMode::Join)) << "another id holds nothing";
  EXPECT_TRUE(ws().claimInstance(name, id, ClaimMode::Join)) << "nor does an earlier claim lose it";

  // A copy whose holder does not answer takes over; the latest claim holds.
  const Hwnd myBox = makeBox();
  EXPECT_FALSE(ws().claimInstance(name, "the id", ClaimMode::TakeOver)) << "this copy holds now";
  ws().setInstanceBox(name, "the id", myBox);
  holder = ws().instanceHolder(name, "the id");
  EXPECT_EQ(holder.box, myBox);

  // A holder that dies holds nothing.
  peer->kill();
  peer.reset();
  auto next = startPeer(L"claim " + std::wstring(name.begin(), name.end()) + L" \"the id\"");
  ASSERT_GT(next->box(), 0);
  EXPECT_EQ(next->linesBeforeReady(), std::vector<std::string>{"claimed 1"}) << "this one holds";
  EXPECT_EQ(ws().instanceHolder(name, "the id").box, myBox);
}

}  // namespace
}  // namespace qv::winsys
