#include "platform/base/process.h"

#include <unistd.h>

namespace qv::base {

std::int64_t processId() {
  return static_cast<std::int64_t>(::getpid());
}

}  // namespace qv::base
