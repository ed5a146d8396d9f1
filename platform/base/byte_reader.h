// Little-endian input of the binary formats we read from files and other processes (the
// type library, a module's resources): every read is checked against the bytes there are.
// The first failure sticks: later reads answer zero and empty, so a decoder reads on and
// checks once at the end, and a count or length that the data cannot hold allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qv::base {

class ByteReader {
 public:
  // `base` is where these bytes start in the whole input, for the offsets failures name.
  explicit ByteReader(std::span<const std::uint8_t> bytes, std::size_t base = 0)
      : bytes_(bytes), base_(base) {}

  bool failed() const { return failed_; }
  // "<what> at byte <n>", for the first failure; empty while none.
  const std::string& error() const { return error_; }
  std::size_t left() const { return bytes_.size() - at_; }
  bool atEnd() const { return at_ == bytes_.size(); }

  // Records a failure at the current position, unless one is recorded already.
  void fail(std::string_view what) {
    if (!failed_) {
      failed_ = true;
      error_ = std::string(what) + " at byte " + std::to_string(base_ + at_);
    }
  }
  // Takes over the failure of a reader over a part of these bytes.
  void adopt(const ByteReader& part) {
    if (part.failed_ && !failed_) {
      failed_ = true;
      error_ = part.error_;
    }
  }
  // Whether `count` more bytes are there; fails "truncated <what>" when not.
  bool need(std::size_t count, std::string_view what) {
    if (failed_) {
      return false;
    }
    if (count > left()) {
      fail("truncated " + std::string(what));
      return false;
    }
    return true;
  }

  std::uint8_t u8(std::string_view what) { return need(1, what) ? bytes_[at_++] : std::uint8_t{0}; }
  std::uint16_t u16(std::string_view what) {
    if (!need(2, what)) {
      return 0;
    }
    const auto value = static_cast<std::uint16_t>(bytes_[at_] | (bytes_[at_ + 1] << 8));
    at_ += 2;
    return value;
  }
  std::uint32_t u32(std::string_view what) {
    if (!need(4, what)) {
      return 0;
    }
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      value |= std::uint32_t{bytes_[at_ + i]} << (8 * i);
    }
    at_ += 4;
    return value;
  }
  // The next `count` bytes; empty when they are not all there.
  std::span<const std::uint8_t> bytes(std::size_t count, std::string_view what) {
    if (!need(count, what)) {
      return {};
    }
    const auto part = bytes_.subspan(at_, count);
    at_ += count;
    return part;
  }
  std::string text(std::size_t count, std::string_view what) {
    const auto part = bytes(count, what);
    return std::string(part.begin(), part.end());
  }
  // `count` UTF-16 code units.
  std::u16string units(std::size_t count, std::string_view what) {
    if (count > left() / 2) {
      fail(std::string(what) + " longer than the data left");
      return {};
    }
    std::u16string s(count, u'\0');
    for (char16_t& c : s) {
      c = u16(what);
    }
    return s;
  }
  // A reader over the next `length` bytes, which this one then skips.
  ByteReader part(std::size_t length, std::string_view what) {
    if (length > left() && !failed_) {
      fail(std::string(what) + " longer than the data left");
    }
    if (failed_) {
      ByteReader none({}, base_ + at_);
      none.fail("no data");
      return none;
    }
    ByteReader inner(bytes_.subspan(at_, length), base_ + at_);
    at_ += length;
    return inner;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t base_;
  std::size_t at_ = 0;
  bool failed_ = false;
  std::string error_;
};

}  // namespace qv::base
