// What a set-text on the Win32 desktop carries in its message parameters, and the long texts a
// receiver collects from their slices: plain data, no system header, so that its fuzzer builds
// anywhere. docs/protocol.md, section 5, is the word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>

#include "platform/winsys/window_system.h"

namespace qv::winsys::win32::wire {

// A box's answers, offset so that no other window's answer to WM_SETTEXT (TRUE, for one)
// reads as a status of ours.
inline constexpr int64_t kStatusBase = 0x51560000;
inline constexpr int64_t kTaken = kStatusBase + 0xFF;      // the box has it; an answer follows
inline constexpr int64_t kPartTaken = kStatusBase + 0xFE;  // a slice of a long text is kept

inline constexpr uint32_t kSerialMask = 0x7FFFFFFF;

// Longest slice of a text in one message, in UTF-16 units. The system copies a sent message's
// data onto the receiving thread's stack while its window procedure runs, and sends can nest
// eight deep: 64 KiB a slice keeps that far inside any thread's stack.
inline constexpr std::size_t kSliceUnits = std::size_t{32} * 1024;

// How many unfinished long texts a thread keeps collecting; a newer one pushes out the oldest.
inline constexpr std::size_t kMaxAssemblies = 8;

int64_t statusResult(SetTextStatus status);
// What a box's window procedure answered: one of our statuses, or whatever another window
// answers to WM_SETTEXT, which has taken the text its own way (Accepted).
SetTextStatus outcomeOf(int64_t result);

// WM_SETTEXT's wParam: the sender's reply window in bits 0-31, the serial in 32-62, and bit 63
// set when slices sent ahead as WM_COPYDATA begin the text.
struct Request {
  uint32_t replyWindow = 0;
  uint32_t serial = 0;
  bool continued = false;
};
uint64_t encode(const Request& request);
Request decodeRequest(uint64_t wParam);

// A slice's dwData: the serial in bits 0-30, its offset in UTF-16 units in bits 32-63.
struct SliceKey {
  uint32_t serial = 0;
  std::size_t offset = 0;
};
uint64_t encode(const SliceKey& key);
SliceKey decodeSlice(uint64_t dwData);

// The answer's lParam, sent to the reply window with the serial as its wParam: the box in bits
// 8-39, the status in 0-7.
struct Done {
  uint32_t box = 0;
  SetTextStatus status = SetTextStatus::Processed;
};
uint64_t encode(const Done& done);
// A status the sender does not know is Accepted: the receiver has read the request, and
// sending it again could deliver it twice.
Done decodeDone(uint64_t lParam);

// The long texts a thread is collecting, by reply window and serial.
class Assemblies {
 public:
  // Adds a slice; false (the text is dropped) when it is out of order or makes the text longer
  // than any text can be (a UTF-16 unit is at least one byte of UTF-8).
  bool add(uint32_t replyWindow, const SliceKey& key, std::span<const char16_t> units);
  // The slices collected for a request, which then goes; nothing when there are none.
  std::optional<std::u16string> take(uint32_t replyWindow, uint32_t serial);
  std::size_t size() const { return texts_.size(); }
  std::size_t unitsOf(std::size_t index) const { return texts_[index].units.size(); }

 private:
  struct Text {
    uint32_t replyWindow = 0;
    uint32_t serial = 0;
    std::u16string units;
  };
  std::deque<Text>::iterator find(uint32_t replyWindow, uint32_t serial);
  std::deque<Text> texts_;
};

}  // namespace qv::winsys::win32::wire
