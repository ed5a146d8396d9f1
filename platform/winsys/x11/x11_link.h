// Private to the X11 backend: the state shared by every thread of one desktop, and the
// per-thread connection ("link") with its reply window, pending sends and walk cache. The
// first thread's link is the desktop's too: it holds the instance claims.
#pragma once

#include <signal.h>
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/winsys/x11/x11_atoms.h"
#include "platform/winsys/x11/x11_desktop.h"
#include "platform/winsys/x11/x11_facts.h"
#include "platform/winsys/x11/x11_reply.h"
#include "platform/winsys/x11/x11_wire.h"

namespace qv::winsys::x11 {

// X ids fit in 29 bits, so every window of the server is a handle as the seam has them.
using winsys::isHandle;

// One send of this thread that waits for its DONE; nested sends stack up.
struct PendingSend {
  xcb_window_t target = 0;
  uint32_t serial = 0;
  uint64_t selectSequence = 0;
  uint64_t sendSequence = 0;
  // Of a property text: its carrier, and the sequence of the last request that wrote it. A
  // deletion the server reports from then on, before the sender takes the carrier back
  // itself (takeBackSequence), is the receiver's: the text is taken.
  xcb_atom_t carrier = XCB_ATOM_NONE;
  uint64_t writeSequence = 0;
  uint64_t takeBackSequence = 0;
  // The receiver has the text: it answers, or the sender answers Accepted at its bound.
  bool taken = false;
  std::optional<SetTextStatus> status;
};

// Serials of this thread's requests: drawn from the system's random source, so that no other
// client can guess one and answer in the receiver's place, and never one of the last few
// thousand again, so that a receiver that remembers what it took never refuses a new text.
class Serials {
 public:
  uint32_t next();

 private:
  std::array<uint8_t, 256> pool_{};
  std::size_t used_ = pool_.size();
  std::deque<uint32_t> recent_;
  std::unordered_set<uint32_t> recentSet_;
};

// The requests a receiving thread has taken lately, by reply window and serial: a request
// that comes again (another client rewrote the carrier and sent its request once more) is
// dropped without an answer, so no text is handled twice.
// A reply window's entries go with the window: the server may give its id to a new client,
// whose serials (an older sender's count from 1) must not read as repeats.
class TakenRequests {
 public:
  bool seen(xcb_window_t replyWindow, uint32_t serial) const;
  // Answers whether the reply window is new here, so that its destruction should be watched.
  bool remember(xcb_window_t replyWindow, uint32_t serial);
  void forget(xcb_window_t replyWindow);

 private:
  static uint64_t key(xcb_window_t replyWindow, uint32_t serial) {
    return uint64_t{replyWindow} << 32 | serial;
  }
  void drop(uint64_t key);
  std::deque<uint64_t> order_;
  std::unordered_set<uint64_t> keys_;
  std::unordered_map<xcb_window_t, std::size_t> perWindow_;
};

// How many serials a sending thread never repeats, and how many taken requests a receiving
// thread remembers.
inline constexpr std::size_t kRememberedRequests = 4096;

// The walk's stream of queries: what it has asked and not yet read, oldest first, what it will
// ask next, and where it is among the top-levels. The facts it points at live in the walk's
// cache, whose entries stay where they are until the cache is cleared, which clears this too.
struct WalkStream {
  enum class What : uint8_t { Window, NetName, WmName };
  struct Ask {
    xcb_window_t window = 0;
    Facts* facts = nullptr;
    What what = What::Window;
    bool tree = false, className = false;
    xcb_query_tree_cookie_t treeCookie{};
    xcb_get_property_cookie_t propertyCookie{};
  };
  std::deque<Ask> inFlight;
  std::deque<Ask> windows;
  std::deque<Ask> captions;
  std::size_t nextRoot = 0;  // in Link::topLevels
  std::size_t budget = 0;    // asks in flight at most; grows as the walk goes on
  std::size_t unflushed = 0;
};

// A text that a box of this thread holds; answered Accepted in the box's place once it is due,
// unless the box has answered it by then.
struct HeldText {
  std::chrono::steady_clock::time_point due;
  std::shared_ptr<std::atomic<bool>> answered;
  SetTextReply reply;
};

// While it lives, a write of this thread to a connection that the server has closed fails
// instead of raising SIGPIPE, which would end the process: a server that goes away is reported
// as a lost connection. A SIGPIPE that the write raises is taken away again, one that was
// already waiting is left alone.
class SigpipeGuard {
 public:
  SigpipeGuard();
  ~SigpipeGuard();
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t previousMask_;
  bool waitingBefore_ = false;
};

// How many windows' queries a walk has in flight at first, and at most.
inline constexpr std::size_t kFirstBatch = 16;
inline constexpr std::size_t kLargestBatch = 1024;

struct Link {
  Link() = default;
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;
  ~Link();

  // The next event: one set aside by waitForWork, else whatever xcb has or can read now.
  Event nextEvent();
  // The same, from what has been read already; never reads the socket.
  Event queuedEvent();
  // A round trip: the server has handled every request this thread sent before it.
  void sync();
  // After a change to one of this thread's windows: waits until the server has it, unless the
  // thread publishes its changes with its next exchange.
  void published();
  // The largest text chunk one request may carry. Asked of the server only when the first long
  // text is sent; what it needs was asked for when the link opened.
  std::size_t chunkBytes();
  // Any change this thread makes may change what a walk read; forget it all, and what the
  // walk has asked and not yet read.
  void forgetFacts();

  // For xcb-ewmh's readers and writers: the connection and the atoms of theirs that we use,
  // from our own table, so that a link interns nothing of its own. Filled in on first use, so
  // that opening a link waits for no atom.
  xcb_ewmh_connection_t* ewmh();

  xcb_connection_t* connection = nullptr;
  xcb_ewmh_connection_t ewmhState{};
  const Atoms* atoms = nullptr;
  bool ewmhFilled = false;
  xcb_window_t root = 0;
  // Made by the thread's first send to another thread (see replyWindowOf).
  xcb_window_t replyWindow = 0;
  std::size_t maximumChunk = 0;
  Publishing publishing = Publishing::Prompt;
  std::weak_ptr<X11Desktop::Shared> shared;

  std::deque<Event> backlog;
  Serials serials;
  TakenRequests takenRequests;
  std::vector<PendingSend*> sends;
  // Targets whose destruction this thread has asked to be told of, the latest last.
  std::vector<xcb_window_t> watched;
  std::deque<wire::InlineText> inlineTexts;  // oldest first
  std::vector<HeldText> held;

  int walkDepth = 0;
  FactsCache facts;
  // Whether a window manager runs, asked once per walk: without one no top-level is a frame.
  std::optional<bool> managed;
  std::vector<xcb_window_t> topLevels;  // of the enumWindows under way, topmost first
  WalkStream stream;
  // The bound of the enumWindowsUntil under way, and whether it has cut the walk short.
  std::optional<std::chrono::steady_clock::time_point> walkDeadline;
  bool walkCut = false;
};

// A look for the holder of a claim list and id, asked and not yet read: the list, and what
// the claim guessed to hold it (none: no guess) says of itself, its mark and box; or the
// answer itself, where the claim that lost read it.
struct HolderLookup {
  std::pair<std::string, std::string> key;
  xcb_window_t guess = XCB_WINDOW_NONE;
  xcb_get_property_cookie_t list{};
  xcb_get_property_cookie_t mark{};
  xcb_get_property_cookie_t box{};
  std::optional<InstanceHolder> answer;
};

// A window this desktop created, as its creating thread registered it.
struct Record {
  std::thread::id thread;
  xcb_window_t parent = 0;  // 0 for a top-level window
  bool hidden = true;
  std::shared_ptr<TextHook> hook;
};

}  // namespace qv::winsys::x11

namespace qv::winsys {

struct X11Desktop::Shared {
  Shared() = default;
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;
  ~Shared();

  // The calling thread's link, opened on first use; throws when the server is gone.
  x11::Link& link();
  // Closes the calling thread's link, if it has one and it is not the desktop's first.
  void dropLink();
  // At the end of the first thread: its windows go, as they would with its connection, but the
  // connection stays for the claims it holds.
  void firstThreadEnded();

  std::optional<x11::Record> record(xcb_window_t window);
  // The record of a window that the calling thread created.
  std::optional<x11::Record> ownRecord(xcb_window_t window);
  void forgetThread(std::thread::id thread);
  // The display as messages name it: as it was given, else as DISPLAY names it.
  std::string displayName() const;

  std::weak_ptr<Shared> self;
  uint64_t id = 0;
  std::string display;
  std::string program;
  // What _NET_WM_PID says on our windows, asked of the system once.
  uint32_t pid = 0;
  x11::Atoms atoms;

  std::mutex lock;
  std::unordered_map<xcb_window_t, x11::Record> records;

  // The link of the thread that created the desktop, open as long as the desktop is, and that
  // thread while it runs (no thread once it has ended).
  std::shared_ptr<x11::Link> first;
  std::atomic<std::thread::id> firstThread;
  // The instance claims ride on the first link and are owned by a window of their own, made by
  // the first claim.
  std::mutex claimLock;
  xcb_window_t claimWindow = 0;
  // This process's holding claims, by list name and id.
  std::map<std::pair<std::string, std::string>, xcb_window_t> heldClaims;
  // The atoms of the claim lists, by name, interned once each.
  std::map<std::string, xcb_atom_t> claimLists;
  // The claim found holding each list and id when last looked at, asked about first next time.
  std::map<std::pair<std::string, std::string>, xcb_window_t> lastHolders;
  // The look for a holder that a lost claim asked for ahead, for the instanceHolder after it.
  std::optional<x11::HolderLookup> lookup;
};

}  // namespace qv::winsys
