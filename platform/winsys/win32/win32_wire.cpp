/*
 * Packs the fields of a set-text, its slices and its answer into 64-bit message parameters and
 * takes them apart again, each decode mirroring its encode. Assemblies joins the slices of a long
 * text: add grows it in order, then take hands it over and forgets it. Nothing here locks.
 */
#include "platform/winsys/win32/win32_wire.h"

#include <algorithm>

namespace qv::winsys::win32::wire {

int64_t statusResult(SetTextStatus status) {
  return kStatusBase + static_cast<int64_t>(status);
}

// 0x51560001 reads as Busy, a plain 1 as Accepted. kTaken and kPartTaken lie above the range and
// would read as Accepted too, so a caller must test for them first.
SetTextStatus outcomeOf(int64_t result) {
  // Compared, not subtracted: another program's window may answer any value at all.
  if (result >= kStatusBase &&
      result <= kStatusBase + static_cast<int64_t>(SetTextStatus::Disconnected)) {
    return static_cast<SetTextStatus>(result - kStatusBase);
  }
  return SetTextStatus::Accepted;
}

namespace {

constexpr uint64_t kContinued = uint64_t{1} << 63;

}  // namespace

// The mask keeps a serial's top bit out of bit 63, where it would read as continued. Window 0x10
// and serial 3 with slices give 0x8000000300000010.
uint64_t encode(const Request& request) {
  return uint64_t{request.replyWindow} | (uint64_t{request.serial & kSerialMask} << 32) |
         (request.continued ? kContinued : 0);
}

Request decodeRequest(uint64_t wParam) {
  return {static_cast<uint32_t>(wParam), static_cast<uint32_t>(wParam >> 32) & kSerialMask,
          (wParam & kContinued) != 0};
}

uint64_t encode(const SliceKey& key) {
  return uint64_t{key.serial & kSerialMask} | (static_cast<uint64_t>(key.offset) << 32);
}

SliceKey decodeSlice(uint64_t dwData) {
  return {static_cast<uint32_t>(dwData) & kSerialMask, static_cast<std::size_t>(dwData >> 32)};
}

uint64_t encode(const Done& done) {
  return (uint64_t{done.box} << 8) | static_cast<uint8_t>(done.status);
}

Done decodeDone(uint64_t lParam) {
  auto status = static_cast<SetTextStatus>(lParam & 0xFF);
  switch (status) {
    case SetTextStatus::Processed:
    case SetTextStatus::Busy:
    case SetTextStatus::Malformed:
    case SetTextStatus::Accepted:
    case SetTextStatus::NoWindow:
      break;
    // Timeout, TooLong and Disconnected land here as well.
    default:
      status = SetTextStatus::Accepted;
      break;
  }
  return {static_cast<uint32_t>(lParam >> 8), status};
}

std::deque<Assemblies::Text>::iterator Assemblies::find(uint32_t replyWindow, uint32_t serial) {
  return std::find_if(texts_.begin(), texts_.end(), [&](const Text& text) {
    return text.replyWindow == replyWindow && text.serial == serial;
  });
}

bool Assemblies::add(uint32_t replyWindow, const SliceKey& key, std::span<const char16_t> units) {
  auto text = find(replyWindow, key.serial);
  if (text == texts_.end()) {
    if (key.offset != 0) {
      return false;
    }
    if (texts_.size() >= kMaxAssemblies) {
      texts_.pop_front();
    }
    text = texts_.insert(texts_.end(), Text{replyWindow, key.serial, {}});
  }
  // Slices come in order, and a text ends within the longest allowed.
  if (text->units.size() != key.offset || units.size() > kMaxTextBytes - key.offset) {
    // The size test came first, so the offset equals a length already held and the subtraction
    // cannot wrap. Later slices of a dropped text fail too: they find no entry, and their offset
    // is not 0.
    texts_.erase(text);
    return false;
  }
  text->units.append(units.begin(), units.end());
  return true;
}

std::optional<std::u16string> Assemblies::take(uint32_t replyWindow, uint32_t serial) {
  auto text = find(replyWindow, serial);
  if (text == texts_.end()) {
    return std::nullopt;
  }
  std::u16string units = std::move(text->units);
  texts_.erase(text);
  return units;
}

}  // namespace qv::winsys::win32::wire
