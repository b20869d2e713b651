// String escaping and the bare-identifier test.
//
// The escape kernels are the escape entries of the kernel tables (common/kernels.hpp). The scalar
// kernel is the reference; the vector kernels find the next byte that needs an escape 32 or 64
// bytes at a time and must give identical bytes.
#pragma once

#include <cstddef>

#include "common/kernels.hpp"

namespace virn {

// The longest escape, \u00XX, turns one byte into six.
inline constexpr std::size_t kEscapeExpansion = 6;

using EscapeKernel = decltype(Kernels::escape);

// Non-empty, first byte an ASCII letter, '_' or '$', the rest letters, digits, '_', '$' or '-'.
bool is_bare_identifier(const char* text, std::size_t n) noexcept;

}  // namespace virn
