// Insignificant bytes between tokens: whitespace, comments, and a byte-order mark at offset 0.
#pragma once

#include <cstdint>

namespace virn {

// Returns the offset of the first byte at or after `pos` that is not space, TAB, LF or CR,
// looking only at whole 32-byte blocks (so it may stop early, at the last block boundary).
std::uint64_t skip_whitespace_prefix_avx2(const char* data, std::uint64_t length,
                                          std::uint64_t pos) noexcept;
// The scalar twin of the vector prefix.
std::uint64_t skip_whitespace_prefix_scalar(const char* data, std::uint64_t length,
                                            std::uint64_t pos) noexcept;

using WhitespacePrefix = std::uint64_t (*)(const char*, std::uint64_t, std::uint64_t) noexcept;

// The prefix kernel the processor runs (the one dispatch point for it).
WhitespacePrefix select_whitespace_prefix() noexcept;

// Skips whitespace, comments and a leading byte-order mark from `pos`; returns the new offset.
std::uint64_t skip_insignificant(const char* data, std::uint64_t length, std::uint64_t pos,
                                 WhitespacePrefix prefix) noexcept;

}  // namespace virn
