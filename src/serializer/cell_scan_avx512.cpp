// The 64-byte cell scans; the tail is read with a byte mask, so nothing past the string is
// touched and short strings take one block.
#include <immintrin.h>

#include "serializer/cell_scan.hpp"

namespace virn {

namespace {

template <int N>
inline __mmask64 marks(__m512i b, const char (&set)[N]) {
  __mmask64 hit = _mm512_cmpeq_epi8_mask(b, _mm512_set1_epi8(set[0]));
  for (int k = 1; k < N; ++k) hit |= _mm512_cmpeq_epi8_mask(b, _mm512_set1_epi8(set[k]));
  return hit;
}

template <int N>
bool has_any(const char* text, std::size_t n, const char (&set)[N]) noexcept {
  std::size_t i = 0;
  for (; n - i >= 64; i += 64) {
    if (marks(_mm512_loadu_si512(text + i), set) != 0) return true;
  }
  if (i == n) return false;
  const __mmask64 live = _bzhi_u64(~0ull, static_cast<unsigned>(n - i));
  return (marks(_mm512_maskz_loadu_epi8(live, text + i), set) & live) != 0;
}

}  // namespace

bool has_unsafe_cell_byte_avx512(const char* text, std::size_t n) noexcept {
  return has_any(text, n, kUnsafeCellBytes);
}

bool copy_bare_text_avx512(const char* src, std::size_t n, char* dst) noexcept {
  std::size_t i = 0;
  __mmask64 stop = 0;
  for (; n - i >= 64; i += 64) {
    const __m512i b = _mm512_loadu_si512(src + i);
    _mm512_storeu_si512(dst + i, b);
    stop |= marks(b, kBareTextStopBytes);
  }
  if (i == n) return stop == 0;
  const __mmask64 live = _bzhi_u64(~0ull, static_cast<unsigned>(n - i));
  const __m512i b = _mm512_maskz_loadu_epi8(live, src + i);
  _mm512_mask_storeu_epi8(dst + i, live, b);
  return (stop | (marks(b, kBareTextStopBytes) & live)) == 0;
}

}  // namespace virn
