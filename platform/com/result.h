// The outcome of an operation that can fail with a code and a message a person can act on.
#pragma once

#include <cassert>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "platform/com/hresult.h"

namespace qv::com {

struct Error {
  HResult code = E_FAIL;
  std::string message;  // begins with the layer that speaks, "com: ..."
};

template <class T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}
  Result(Error error) : error_(std::move(error)) {}

  bool ok() const noexcept { return value_.has_value(); }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & {
    assert(ok());
    return *value_;
  }
  const T& value() const& {
    assert(ok());
    return *value_;
  }
  T&& value() && {
    assert(ok());
    return std::move(*value_);
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }

  const Error& error() const noexcept { return error_; }
  HResult code() const noexcept { return ok() ? S_OK : error_.code; }

 private:
  std::optional<T> value_;
  Error error_;
};

// For operations whose success carries no value.
struct Done {};
using Status = Result<Done>;

inline Status done() {
  return Done{};
}

// "0x80040154", the way people look codes up.
inline std::string formatHResult(HResult hr) {
  char text[12];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

}  // namespace qv::com
