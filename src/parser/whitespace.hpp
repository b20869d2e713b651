// Insignificant bytes between tokens: whitespace, comments, and a byte-order mark at offset 0.
#pragma once

#include <cstdint>

#include "common/kernels.hpp"

namespace virn {

// The skip_whitespace_prefix entry of a kernel table.
using WhitespacePrefix = decltype(Kernels::skip_whitespace_prefix);

// Skips whitespace, comments and a leading byte-order mark from `pos`; returns the new offset.
std::uint64_t skip_insignificant(const char* data, std::uint64_t length, std::uint64_t pos,
                                 WhitespacePrefix prefix) noexcept;

}  // namespace virn
