/*
 * Hashes the whole input in one update with a nettle context on the stack, so there is no handle
 * to release.
 */
#include "platform/base/sha256.h"

#include <nettle/sha2.h>

namespace qv::base {

Sha256Digest sha256(std::string_view bytes) {
  static_assert(SHA256_DIGEST_SIZE == std::tuple_size_v<Sha256Digest>);
  Sha256Digest digest{};
  sha256_ctx hash;
  sha256_init(&hash);
  sha256_update(&hash, bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
  sha256_digest(&hash, digest.size(), digest.data());
  return digest;
}

}  // namespace qv::base
