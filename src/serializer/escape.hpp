// String escaping and the bare-identifier test.
//
// The kernels share one contract: write the escaped form of src[0, n) at dst, which has room for
// kEscapeExpansion * n bytes, and return the end of what was written. The scalar kernel is the
// reference; the vector kernels find the next byte that needs an escape 32 or 64 bytes at a time
// and must give identical bytes.
#pragma once

#include <cstddef>

namespace virn {

// The longest escape, \u00XX, turns one byte into six.
inline constexpr std::size_t kEscapeExpansion = 6;

char* escape_scalar(const char* src, std::size_t n, char* dst) noexcept;
char* escape_avx2(const char* src, std::size_t n, char* dst) noexcept;
char* escape_avx512(const char* src, std::size_t n, char* dst) noexcept;

// The kernel for this processor (AVX-512 BW, else AVX2, else scalar), asked of CpuFeatures.
// The writers use write_quoted (serializer/quoted.hpp), which asks once.
using EscapeKernel = char* (*)(const char*, std::size_t, char*) noexcept;
EscapeKernel escape_kernel() noexcept;

// Non-empty, first byte an ASCII letter, '_' or '$', the rest letters, digits, '_', '$' or '-'.
bool is_bare_identifier(const char* text, std::size_t n) noexcept;

}  // namespace virn
