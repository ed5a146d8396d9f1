// SHA-256 from the platform's own cryptography: nettle on Linux, CNG on Windows. It is a
// library of its own beside the run time, which needs no hash, so that only the binaries
// that hash link the system's library.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace qv::base {

using Sha256Digest = std::array<std::uint8_t, 32>;

// Throws std::runtime_error when the system cannot hash.
Sha256Digest sha256(std::string_view bytes);

}  // namespace qv::base
