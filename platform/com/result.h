// The outcome of an operation that can fail with a code and a message a person can act on.
#pragma once

#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/com/hresult.h"

namespace qv::com {

struct Error {
  HResult code = E_FAIL;
  std::string message;  // begins with the layer that speaks, "com: ..."
};

// Reading the value of a failed result is a fault of the caller, not an outcome: it throws in
// every build, so a release build fails at the read instead of running on with garbage.
[[noreturn]] inline void failedValueRead(const std::string& message) {
  throw std::logic_error("com: the value of a failed result was read (" + message + ")");
}

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}
  Result(Error error) : error_(std::move(error)) {}

  bool ok() const noexcept { return value_.has_value(); }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & {
    check();
    return *value_;
  }
  const T& value() const& {
    check();
    return *value_;
  }
  T&& value() && {
    check();
    return std::move(*value_);
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }

  const Error& error() const noexcept { return error_; }
  HResult code() const noexcept { return ok() ? S_OK : error_.code; }

 private:
  void check() const {
    if (!ok()) {
      failedValueRead(error_.message);
    }
  }

  std::optional<T> value_;
  Error error_;
};

// For operations whose success carries no value.
struct Done {};
using Status = Result<Done>;

[[nodiscard]] inline Status done() {
  return Done{};
}

// "0x80040154", the way people look codes up.
inline std::string formatHResult(HResult hr) {
  char text[12];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

}  // namespace qv::com
