// Escaped text appended to the output buffer. Kept apart from escape.hpp, which the vector
// kernels include: these inline helpers must only ever be compiled for baseline x86-64.
#pragma once

#include <cstddef>
#include <cstdint>

#include "serializer/escape.hpp"
#include "serializer/output_buffer.hpp"

namespace virn {

// Appends `"`, the text escaped by `kernel`, `"` and then `suffix` (up to 2 bytes, for a key's
// colon); false when the buffer cannot grow.
[[nodiscard]] inline bool write_quoted(OutputBuffer& out, EscapeKernel kernel, const char* text,
                                       std::size_t n, const char* suffix = "",
                                       std::size_t suffix_size = 0) noexcept {
  if (n > (SIZE_MAX - 4) / kEscapeExpansion || !out.reserve(n * kEscapeExpansion + 4)) {
    return false;
  }
  char* dst = out.cursor();
  *dst++ = '"';
  dst = kernel(text, n, dst);
  *dst++ = '"';
  for (std::size_t i = 0; i < suffix_size; ++i) *dst++ = suffix[i];
  out.set_cursor(dst);
  return true;
}

}  // namespace virn
