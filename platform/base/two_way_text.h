// A text kept in the form it came in, UTF-8 from the window system or UTF-16 from a host, and
// converted once, on the first ask for the other form: a long text that goes from the desktop
// to a UTF-8 caller never takes the round trip through UTF-16.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "platform/base/utf.h"

namespace qv::base {

class TwoWayText {
 public:
  TwoWayText() = default;
  explicit TwoWayText(std::string utf8) : utf8_(std::move(utf8)), haveUtf16_(false) {}
  explicit TwoWayText(std::u16string utf16) : utf16_(std::move(utf16)), haveUtf8_(false) {}
  // Bytes whose producer has checked them already, found valid or not.
  TwoWayText(std::string utf8, bool validUtf8)
      : utf8_(std::move(utf8)), haveUtf16_(false), valid_(validUtf8 ? Valid::Yes : Valid::No) {}

  bool empty() const { return haveUtf8_ ? utf8_.empty() : utf16_.empty(); }
  // The bytes as they came; from UTF-16, each unpaired surrogate reads as U+FFFD.
  const std::string& utf8() const {
    if (!haveUtf8_) {
      utf8_ = toUtf8(utf16_);
      haveUtf8_ = true;
    }
    return utf8_;
  }
  // The units as they came; from UTF-8, each malformed unit reads as U+FFFD.
  const std::u16string& utf16() const {
    if (!haveUtf16_) {
      utf16_ = fromUtf8(utf8_);
      haveUtf16_ = true;
    }
    return utf16_;
  }
  // Whether utf8() gives the bytes as they came: strict UTF-8, which the way through UTF-16
  // leaves as it is. Checked once, unless the text came checked or from UTF-16, which always
  // reads as valid UTF-8.
  bool validUtf8() const {
    if (valid_ == Valid::Unknown) {
      valid_ = !haveUtf8_ || isValidUtf8(utf8_) ? Valid::Yes : Valid::No;
    }
    return valid_ == Valid::Yes;
  }
  // The UTF-8 form, moved out; the text is empty afterwards.
  std::string releaseUtf8() {
    utf8();
    std::string out = std::move(utf8_);
    *this = TwoWayText();
    return out;
  }

 private:
  // Caches of the other form: a text is read on the thread that holds it.
  mutable std::string utf8_;
  mutable std::u16string utf16_;
  mutable bool haveUtf8_ = true;
  mutable bool haveUtf16_ = true;
  enum class Valid { Unknown, Yes, No };
  mutable Valid valid_ = Valid::Unknown;
};

}  // namespace qv::base
