// The escape rule, shared by every escaping kernel. Everything here has internal linkage: the
// vector kernels are compiled with wider target flags, and a shared out-of-line copy could let the
// linker hand AVX2 code to a baseline caller.
#pragma once

#include <cstddef>
#include <cstdint>

namespace virn {
namespace {

// The two-byte escapes: \" \\ \n \r \t \b \f; zero where a byte needs \u00XX or nothing.
constexpr char kShortEscape[256] = {
    0, 0, 0,   0, 0, 0, 0, 0, 'b', 't', 'n', 0, 'f',  'r', 0, 0,  // 0x00
    0, 0, 0,   0, 0, 0, 0, 0, 0,   0,   0,   0, 0,    0,   0, 0,  // 0x10
    0, 0, '"', 0, 0, 0, 0, 0, 0,   0,   0,   0, 0,    0,   0, 0,  // 0x20
    0, 0, 0,   0, 0, 0, 0, 0, 0,   0,   0,   0, 0,    0,   0, 0,  // 0x30
    0, 0, 0,   0, 0, 0, 0, 0, 0,   0,   0,   0, 0,    0,   0, 0,  // 0x40
    0, 0, 0,   0, 0, 0, 0, 0, 0,   0,   0,   0, '\\', 0,   0, 0,  // 0x50
};

constexpr char kHexDigits[] = "0123456789abcdef";

constexpr bool needs_escape(unsigned char c) {
  return c < 0x20 || c == '"' || c == '\\';
}

// Writes the escape of one byte that needs one; returns the end.
static inline char* escape_one(unsigned char c, char* dst) {
  const char short_form = kShortEscape[c];
  dst[0] = '\\';
  if (short_form != 0) {
    dst[1] = short_form;
    return dst + 2;
  }
  dst[1] = 'u';
  dst[2] = '0';
  dst[3] = '0';
  dst[4] = kHexDigits[c >> 4];
  dst[5] = kHexDigits[c & 0xF];
  return dst + 6;
}

// The vector scans keep the `first` bytes already stored at dst, then escape the byte after them;
// `i` moves past it.
static inline char* escape_after_run(const char* src, std::size_t& i, char* dst,
                                     std::size_t first) {
  dst += first;
  i += first;
  dst = escape_one(static_cast<unsigned char>(src[i]), dst);
  ++i;
  return dst;
}

}  // namespace
}  // namespace virn
