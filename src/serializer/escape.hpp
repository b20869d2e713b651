// String escaping and the bare-identifier test.
//
// The kernels share one contract: write the escaped form of src[0, n) at dst, which has room for
// kEscapeExpansion * n bytes, and return the end of what was written. The scalar kernel is the
// reference; the vector kernels find the next byte that needs an escape 32 or 64 bytes at a time
// and must give identical bytes.
#pragma once

#include <cstddef>

#include "serializer/output_buffer.hpp"

namespace virn {

// The longest escape, \u00XX, turns one byte into six.
inline constexpr std::size_t kEscapeExpansion = 6;

char* escape_scalar(const char* src, std::size_t n, char* dst) noexcept;
char* escape_avx2(const char* src, std::size_t n, char* dst) noexcept;
char* escape_avx512(const char* src, std::size_t n, char* dst) noexcept;

// The kernel for this processor (AVX-512 BW, else AVX2, else scalar), asked of CpuFeatures.
using EscapeKernel = char* (*)(const char*, std::size_t, char*) noexcept;
EscapeKernel escape_kernel() noexcept;

// Appends the escaped text between double quotes; false when the buffer cannot grow.
[[nodiscard]] bool write_quoted(OutputBuffer& out, const char* text, std::size_t n) noexcept;

// Appends the escaped text (no quotes); false when the buffer cannot grow.
[[nodiscard]] bool write_escaped(const char* text, std::size_t n, OutputBuffer& out) noexcept;

// Non-empty, first byte an ASCII letter, '_' or '$', the rest letters, digits, '_', '$' or '-'.
bool is_bare_identifier(const char* text, std::size_t n) noexcept;

}  // namespace virn
