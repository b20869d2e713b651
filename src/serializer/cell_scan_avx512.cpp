// The 64-byte cell scan; the tail is read with a byte mask, so nothing past the string is
// touched and short strings take one block.
#include <immintrin.h>

#include "serializer/cell_scan.hpp"

namespace virn {

namespace {

static inline __mmask64 unsafe_marks(__m512i b) {
  __mmask64 hit = _mm512_cmpeq_epi8_mask(b, _mm512_set1_epi8(kUnsafeCellBytes[0]));
  for (int k = 1; k < kUnsafeCellByteCount; ++k) {
    hit |= _mm512_cmpeq_epi8_mask(b, _mm512_set1_epi8(kUnsafeCellBytes[k]));
  }
  return hit;
}

}  // namespace

bool has_unsafe_cell_byte_avx512(const char* text, std::size_t n) noexcept {
  std::size_t i = 0;
  for (; n - i >= 64; i += 64) {
    if (unsafe_marks(_mm512_loadu_si512(text + i)) != 0) return true;
  }
  if (i == n) return false;
  const __mmask64 live = _bzhi_u64(~0ull, static_cast<unsigned>(n - i));
  return (unsafe_marks(_mm512_maskz_loadu_epi8(live, text + i)) & live) != 0;
}

}  // namespace virn
