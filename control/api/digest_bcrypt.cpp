/*
 * Computes SHA-256 through the Windows CNG calls. sha256 opens a provider, creates a hash, feeds
 * it and finishes it, each step running only if the one before succeeded, and check turns a failed
 * status into an exception.
 */
#include <windows.h>
// bcrypt.h needs the types windows.h declares.
#include <bcrypt.h>

#include <stdexcept>
#include <string>

#include "control/api/digest.h"

namespace quorvane::detail {

namespace {

void check(NTSTATUS status, const char* step) {
  // An NTSTATUS has its top bit set for warnings and errors, which makes it negative as a signed
  // number.
  if (status < 0) {
    throw std::runtime_error(std::string("quorvane: the system cannot hash a program's id (") +
                             step + ": NTSTATUS " +
                             std::to_string(static_cast<unsigned long>(status)) + ")");
  }
}

}  // namespace

std::array<std::uint8_t, 32> sha256(std::string_view bytes) {
  std::array<std::uint8_t, 32> digest{};
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  check(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0),
        "BCryptOpenAlgorithmProvider");
  BCRYPT_HASH_HANDLE hash = nullptr;
  NTSTATUS status = BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0);
  const char* step = "BCryptCreateHash";
  if (status >= 0) {
    // An id is far shorter than what one call takes.
    status = BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                            static_cast<ULONG>(bytes.size()), 0);
    step = "BCryptHashData";
    if (status >= 0) {
      status = BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
      step = "BCryptFinishHash";
    }
    BCryptDestroyHash(hash);
  }
  // Both handles are released before check may throw, so a failed step leaks neither.
  BCryptCloseAlgorithmProvider(algorithm, 0);
  check(status, step);
  return digest;
}

}  // namespace quorvane::detail
