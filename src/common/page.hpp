// Reads past the end of a text, for vector kernels that load a short tail whole: the memory
// protection that could make such a read fault works on whole pages, so a load that stays within
// the page of the bytes it must read cannot fault. The bytes past the text are the caller's to
// ignore, and sanitizers must be told of the over-read (no_sanitize("address")).
#pragma once

#include <cstddef>
#include <cstdint>

namespace virn {

// The smallest page x86-64 has.
inline constexpr std::uintptr_t kPageSize = 4096;

// Whether `width` bytes from p lie within one page.
inline bool within_page(const char* p, std::size_t width) noexcept {
  return (reinterpret_cast<std::uintptr_t>(p) & (kPageSize - 1)) <= kPageSize - width;
}

}  // namespace virn
