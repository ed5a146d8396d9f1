/*
 * Hashes a byte string through CNG in one pass: open the provider, create a hash, feed it the
 * input in pieces, finish. A failure after the provider is open is kept as a status and a step
 * name, and thrown only once the handles are released.
 */
#include <windows.h>
// bcrypt.h needs the types windows.h declares.
#include <bcrypt.h>

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <string>

#include "platform/base/sha256.h"

namespace qv::base {

namespace {

void check(NTSTATUS status, const char* step) {
  // Negative NTSTATUS values are errors; zero and positive ones pass.
  if (status < 0) {
    throw std::runtime_error(std::string("quorvane: the system cannot hash with SHA-256 (") + step +
                             ": NTSTATUS " + std::to_string(static_cast<unsigned long>(status)) +
                             ")");
  }
}

}  // namespace

Sha256Digest sha256(std::string_view bytes) {
  Sha256Digest digest{};
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  check(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0),
        "BCryptOpenAlgorithmProvider");
  BCRYPT_HASH_HANDLE hash = nullptr;
  NTSTATUS status = BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0);
  const char* step = "BCryptCreateHash";
  if (status >= 0) {
    // One call takes at most what a ULONG counts.
    step = "BCryptHashData";
    // Empty input skips the loop, and finishing then gives the digest of the empty message.
    for (std::string_view left = bytes; status >= 0 && !left.empty();) {
      // An input of 5368709120 bytes goes in as 4294967295 and then 1073741825.
      const std::size_t part = std::min<std::size_t>(left.size(), ULONG_MAX);
      status = BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(left.data())),
                              static_cast<ULONG>(part), 0);
      left.remove_prefix(part);
    }
    if (status >= 0) {
      status = BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
      step = "BCryptFinishHash";
    }
    BCryptDestroyHash(hash);
  }
  BCryptCloseAlgorithmProvider(algorithm, 0);
  check(status, step);
  return digest;
}

}  // namespace qv::base
