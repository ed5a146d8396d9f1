// The hash that turns a program's id into its primary's name: base's SHA-256, from the
// platform's own cryptography.
#pragma once

#include "platform/base/sha256.h"

namespace quorvane::detail {

using qv::base::sha256;

}  // namespace quorvane::detail
