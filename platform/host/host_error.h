// The run time's error object: a number and a description, thrown as an exception, and the
// resume-next mode in which a failing operation is skipped.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/base/export.h"

namespace qv::host {

// Numbers the run time raises, with the meaning a user of such a run time knows them by.
namespace error_number {
inline constexpr int32_t kInvalidArgument = 5;       // invalid procedure call or argument
inline constexpr int32_t kSubscriptOutOfRange = 9;   // index past the collection's ends
inline constexpr int32_t kObjectRequired = 424;      // no object where one is needed
inline constexpr int32_t kActionNotSupported = 445;  // object does not support this action
inline constexpr int32_t kKeyAlreadyPresent = 457;   // key already in the collection
inline constexpr int32_t kCancelled = 32755;         // a common dialog was cancelled
}  // namespace error_number

class QV_EXPORT HostError : public std::runtime_error {
 public:
  HostError(int32_t number, std::string description)
      : std::runtime_error(description), number_(number), description_(std::move(description)) {}

  int32_t number() const noexcept { return number_; }
  const std::string& description() const noexcept { return description_; }

 private:
  int32_t number_;
  std::string description_;
};

// Resume-next mode for one operation: a HostError it raises is skipped. Anything else (a
// failure of the machine rather than of the operation) still propagates.
template <class Operation>
void resumeNext(Operation&& operation) {
  try {
    std::forward<Operation>(operation)();
  } catch (const HostError&) {
  }
}

}  // namespace qv::host
