// The 32-byte cell scans: one byte compare per byte of the set per block; the tail goes through
// a copy, since reading past the string is not allowed.
#include <immintrin.h>

#include <cstring>

#include "serializer/cell_scan.hpp"

namespace virn {

namespace {

template <int N>
inline bool block_has(__m256i b, const char (&set)[N]) {
  __m256i hit = _mm256_cmpeq_epi8(b, _mm256_set1_epi8(set[0]));
  for (int k = 1; k < N; ++k) hit = _mm256_or_si256(hit, _mm256_cmpeq_epi8(b, _mm256_set1_epi8(set[k])));
  return _mm256_movemask_epi8(hit) != 0;
}

template <int N>
bool has_any(const char* text, std::size_t n, const char (&set)[N]) noexcept {
  std::size_t i = 0;
  for (; n - i >= 32; i += 32) {
    if (block_has(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i)), set)) {
      return true;
    }
  }
  if (i == n) return false;
  // Padding with 'a', a byte in neither set, keeps the lanes past the end quiet.
  alignas(32) char tail[32];
  std::memset(tail, 'a', sizeof tail);
  std::memcpy(tail, text + i, n - i);
  return block_has(_mm256_load_si256(reinterpret_cast<const __m256i*>(tail)), set);
}

}  // namespace

bool has_unsafe_cell_byte_avx2(const char* text, std::size_t n) noexcept {
  return has_any(text, n, kUnsafeCellBytes);
}

bool copy_bare_text_avx2(const char* src, std::size_t n, char* dst) noexcept {
  std::size_t i = 0;
  bool stop = false;
  for (; n - i >= 32; i += 32) {
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), b);
    stop |= block_has(b, kBareTextStopBytes);
  }
  if (i == n) return !stop;
  alignas(32) char tail[32];
  std::memset(tail, 'a', sizeof tail);
  std::memcpy(tail, src + i, n - i);
  std::memcpy(dst + i, tail, n - i);
  return !(stop || block_has(_mm256_load_si256(reinterpret_cast<const __m256i*>(tail)),
                             kBareTextStopBytes));
}

}  // namespace virn
