// Private to the X11 backend: what a walk has read about each window, and the cache that holds
// it for the length of a walk.
#pragma once

#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/winsys/x11/x11_desktop.h"

namespace qv::winsys::x11 {

// What a walk has read about one window. Valid only while a walk of this thread runs, and
// dropped whenever this thread changes the tree, so no value outlives the walk that read it.
struct Facts {
  // Back to what nothing has been read about, keeping the capacity of what it holds.
  void reset();

  bool treeKnown = false;
  bool gone = false;
  xcb_window_t parent = 0;
  std::vector<xcb_window_t> children;  // bottom to top, as the server lists them
  bool classKnown = false;
  std::string className;
  bool captionKnown = false;
  std::string caption;
  bool subtreeKnown = false;  // every descendant's facts are known too
  bool ownerKnown = false;
  Hwnd owner = 0;
  // In the walk's stream (x11_walk.cpp): the window has been taken into it, under the root
  // whose subtree it belongs to; a root counts what of its subtree is still to come.
  bool streamed = false;
  bool captionAsked = false;
  Facts* streamRoot = nullptr;
  std::size_t pending = 0;
};

// The facts of one thread's walks. A walk of 20,000 top-levels reads every one of them, so the
// cache is made once and reused: its entries and the index over them are kept when it is
// cleared, which is a count going up, and an entry is made fresh only when it is taken again.
// An entry stays where it is until the cache is cleared, so the walk may point at it.
class FactsCache {
 public:
  // The window's facts, made empty on first use in this walk.
  Facts& operator[](xcb_window_t window);
  // The window's facts, or none when this walk has not touched the window.
  Facts* find(xcb_window_t window);
  const Facts* find(xcb_window_t window) const;
  // Room for this many windows without the index growing.
  void reserve(std::size_t windows);
  void clear();
  std::size_t size() const { return used_; }

 private:
  struct Slot {
    xcb_window_t window = 0;
    uint32_t generation = 0;  // in use in this walk when it is the cache's
    uint32_t entry = 0;
  };
  static constexpr std::size_t kNone = ~std::size_t{0};
  std::size_t home(xcb_window_t window) const;
  std::size_t entryOf(xcb_window_t window) const;
  void grow(std::size_t slots);

  std::deque<Facts> entries_;  // a deque: taking one more moves none
  std::size_t used_ = 0;
  std::vector<Slot> index_;  // open addressing, a power of two long, at most half full
  uint32_t generation_ = 1;
  int shift_ = 64;
};

}  // namespace qv::winsys::x11
