// The benchmark's own X connections, outside the run time: the baselines that our figures are
// compared with (an empty round trip, a bare ClientMessage ping-pong, a walk that waits for
// every reply), and the filler windows that give a walk something to visit.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qv::bench {

// What a find walk of the bench's own cost.
struct WalkCost {
  int32_t box = 0;       // the peer's text box, 0 when the walk did not find it
  int64_t visited = 0;   // windows whose children the walk listed
  int64_t requests = 0;  // X requests the walk sent
  int64_t found = 0;     // of a listing: the boxes it found
};

class RawDisplay {
 public:
  // Connects to `display`, $DISPLAY when null; throws std::runtime_error naming the display
  // when it cannot.
  static std::unique_ptr<RawDisplay> open(const char* display = nullptr);
  ~RawDisplay();
  RawDisplay(const RawDisplay&) = delete;
  RawDisplay& operator=(const RawDisplay&) = delete;

  // An empty round trip: a request whose reply proves the server has seen everything before.
  void roundTrip();

  // A hidden top-level window that receives ClientMessages sent with an empty event mask.
  uint32_t createMailbox();
  // A ClientMessage to `to` whose first word names the window to answer to. A text goes as a
  // property of that window which the message names, as a set-text carries it.
  void sendPing(uint32_t to, uint32_t answerTo, std::string_view text = {});
  // Blocks until a ClientMessage arrives; `from` is 0 when the connection broke.
  struct Ping {
    uint32_t from = 0;
    uint32_t property = 0;  // the text's carrier, 0 for none
  };
  Ping awaitPing();
  // A ping that has arrived, without waiting. With `mayRead` it reads the connection once at
  // most, so a loop that polls the descriptor first costs what a blocking wait does; without
  // it, only what earlier reads brought is looked at.
  std::optional<Ping> nextPing(bool mayRead);
  // The connection's descriptor, readable when a ping may have come.
  int descriptor();
  // Reads the text a ping carries and deletes it, as the receiver of a set-text does; answers
  // how many bytes it read.
  std::size_t takeText(const Ping& ping);

  // Adds `count` top-level windows above everything there is, five windows each, with
  // classes and captions of other programs.
  void addFillers(int count);
  // Adds `count` top-level windows with no children, with a class and caption each.
  void addPlainFillers(int count);
  // Every window below the root, at any depth.
  int64_t windowCount();

  // The same walk as the control's find, every query sent only after the previous reply.
  WalkCost naiveFind(std::u16string_view name);
  // The same walk read over the whole desktop as one stream of pipelined queries, a bounded
  // number in flight, every window's class and caption read: the floor of a walk that reads
  // all captions. The WM_NAME fallback rides in the same stream.
  WalkCost pipelinedFind(std::u16string_view name);
  // The same stream making the requests the control's walk makes: every window's tree and
  // class, a caption only where the walk rules compare it. The floor of a walk of those
  // requests.
  WalkCost equalFind(std::u16string_view name);
  // The listing the same way: every box the walk rules find, with the program and process of
  // each one's host, all asked for in one stream. The floor of peers().
  WalkCost floorList();

  // The connection and its atoms; private to raw_x11.cpp.
  struct State;

 private:
  explicit RawDisplay(std::unique_ptr<State> state);
  std::unique_ptr<State> x_;
};

// X requests this process has sent on any connection, its run time's included.
uint64_t requestsSent();
// System calls this process has made to read from a socket.
uint64_t socketReads();

}  // namespace qv::bench
