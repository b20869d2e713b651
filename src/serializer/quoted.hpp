// Escaped text appended to the output buffer. Kept apart from escape.hpp, which the vector
// kernels include: these inline helpers must only ever be compiled for baseline x86-64.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "serializer/escape.hpp"
#include "serializer/output_buffer.hpp"

namespace virn {

// Appends the escaped text (no quotes); false when the buffer cannot grow.
[[nodiscard]] inline bool write_escaped(const char* text, std::size_t n,
                                        OutputBuffer& out) noexcept {
  static const EscapeKernel kernel = escape_kernel();
  if (n > SIZE_MAX / kEscapeExpansion || !out.reserve(n * kEscapeExpansion)) return false;
  out.set_cursor(kernel(text, n, out.cursor()));
  return true;
}

namespace quoted_detail {

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;

// Whether any of the eight bytes is '"', '\\' or below 0x20. Each test is exact: a byte's
// borrow reaches the next byte only from a byte that matched.
inline bool word_needs_escape(std::uint64_t w) noexcept {
  const auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  return (has_zero(w ^ (kOnes * '"')) | has_zero(w ^ (kOnes * '\\')) |
          ((w - kOnes * 0x20) & ~w & kHighs)) != 0;
}

// Short text (16 bytes or fewer) that needs no escape, copied to dst; false, with nothing
// written, when it needs one. Two overlapping words cover the text, and only its own bytes are
// read or written.
inline bool copy_plain_short(const char* text, std::size_t n, char* dst) noexcept {
  if (n >= 8) {
    std::uint64_t head, tail;
    std::memcpy(&head, text, 8);
    std::memcpy(&tail, text + n - 8, 8);
    if (word_needs_escape(head) || word_needs_escape(tail)) return false;
    std::memcpy(dst, &head, 8);
    std::memcpy(dst + n - 8, &tail, 8);
    return true;
  }
  if (n >= 4) {
    std::uint32_t head, tail;
    std::memcpy(&head, text, 4);
    std::memcpy(&tail, text + n - 4, 4);
    if (word_needs_escape(head | std::uint64_t{tail} << 32)) return false;
    std::memcpy(dst, &head, 4);
    std::memcpy(dst + n - 4, &tail, 4);
    return true;
  }
  // Up to three bytes, set into a word of 'a', which never needs an escape.
  std::uint64_t w = kOnes * 'a';
  for (std::size_t i = 0; i < n; ++i) {
    w = (w << 8) | static_cast<unsigned char>(text[i]);
  }
  if (word_needs_escape(w)) return false;
  for (std::size_t i = 0; i < n; ++i) dst[i] = text[i];
  return true;
}

}  // namespace quoted_detail

// Appends `"`, the escaped text, `"` and then `suffix` (up to 2 bytes, for a key's colon);
// false when the buffer cannot grow. Most keys and many values are short and plain: they are
// copied inline, without a call to the kernel.
[[nodiscard]] inline bool write_quoted(OutputBuffer& out, const char* text, std::size_t n,
                                       const char* suffix = "",
                                       std::size_t suffix_size = 0) noexcept {
  static const EscapeKernel kernel = escape_kernel();
  if (n > (SIZE_MAX - 4) / kEscapeExpansion || !out.reserve(n * kEscapeExpansion + 4)) {
    return false;
  }
  char* dst = out.cursor();
  *dst++ = '"';
  if (n <= 16 && quoted_detail::copy_plain_short(text, n, dst)) {
    dst += n;
  } else {
    dst = kernel(text, n, dst);
  }
  *dst++ = '"';
  for (std::size_t i = 0; i < suffix_size; ++i) *dst++ = suffix[i];
  out.set_cursor(dst);
  return true;
}

}  // namespace virn
