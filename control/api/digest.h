// The hash that turns a program's id into its primary's name, from the platform's own
// cryptography: nettle on Linux, CNG on Windows.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace quorvane::detail {

std::array<std::uint8_t, 32> sha256(std::string_view bytes);

}  // namespace quorvane::detail
