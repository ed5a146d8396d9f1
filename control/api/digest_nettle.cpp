/*
 * Computes SHA-256 with Nettle: init, update and digest must run in that order on the one context,
 * which needs no release.
 */
#include "control/api/digest.h"

#include <nettle/sha2.h>

namespace quorvane::detail {

std::array<std::uint8_t, 32> sha256(std::string_view bytes) {
  static_assert(SHA256_DIGEST_SIZE == 32);
  std::array<std::uint8_t, 32> digest{};
  sha256_ctx hash;
  sha256_init(&hash);
  sha256_update(&hash, bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
  sha256_digest(&hash, digest.size(), digest.data());
  return digest;
}

}  // namespace quorvane::detail
