#include "platform/winsys/x11/x11_facts.h"

#include <algorithm>
#include <bit>

namespace qv::winsys::x11 {

void Facts::reset() {
  treeKnown = false;
  gone = false;
  parent = 0;
  children.clear();
  classKnown = false;
  className.clear();
  captionKnown = false;
  caption.clear();
  subtreeKnown = false;
  ownerKnown = false;
  owner = 0;
  streamed = false;
  captionAsked = false;
  streamRoot = nullptr;
  pending = 0;
}

std::size_t FactsCache::home(xcb_window_t window) const {
  // A client's window ids run in sequence under its base; a multiplicative hash spreads them.
  return static_cast<std::size_t>((uint64_t{window} * 0x9E3779B97F4A7C15ULL) >> shift_);
}

std::size_t FactsCache::entryOf(xcb_window_t window) const {
  if (index_.empty()) {
    return kNone;
  }
  const std::size_t mask = index_.size() - 1;
  for (std::size_t at = home(window);; at = (at + 1) & mask) {
    const Slot& slot = index_[at];
    if (slot.generation != generation_) {
      return kNone;
    }
    if (slot.window == window) {
      return slot.entry;
    }
  }
}

Facts* FactsCache::find(xcb_window_t window) {
  const std::size_t entry = entryOf(window);
  return entry == kNone ? nullptr : &entries_[entry];
}

const Facts* FactsCache::find(xcb_window_t window) const {
  const std::size_t entry = entryOf(window);
  return entry == kNone ? nullptr : &entries_[entry];
}

Facts& FactsCache::operator[](xcb_window_t window) {
  if ((used_ + 1) * 2 > index_.size()) {
    grow(std::max<std::size_t>(64, index_.size() * 2));
  }
  const std::size_t mask = index_.size() - 1;
  std::size_t at = home(window);
  for (; index_[at].generation == generation_; at = (at + 1) & mask) {
    if (index_[at].window == window) {
      return entries_[index_[at].entry];
    }
  }
  if (used_ == entries_.size()) {
    entries_.emplace_back();
  } else {
    entries_[used_].reset();
  }
  index_[at] = {window, generation_, static_cast<uint32_t>(used_)};
  return entries_[used_++];
}

void FactsCache::reserve(std::size_t windows) {
  if (windows * 2 > index_.size()) {
    grow(std::bit_ceil(windows * 2));
  }
}

void FactsCache::grow(std::size_t slots) {
  std::vector<Slot> old = std::move(index_);
  index_.assign(slots, Slot{});
  shift_ = 64 - std::countr_zero(slots);
  const std::size_t mask = slots - 1;
  for (const Slot& slot : old) {
    if (slot.generation != generation_) {
      continue;
    }
    std::size_t at = home(slot.window);
    while (index_[at].generation == generation_) {
      at = (at + 1) & mask;
    }
    index_[at] = slot;
  }
}

void FactsCache::clear() {
  used_ = 0;
  if (++generation_ == 0) {
    // Once in four billion walks the count comes round: no slot may then read as in use.
    std::fill(index_.begin(), index_.end(), Slot{});
    generation_ = 1;
  }
}

}  // namespace qv::winsys::x11
