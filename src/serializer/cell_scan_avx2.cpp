// The 32-byte cell scan: thirteen byte compares per block; the tail goes through a copy, since
// reading past the string is not allowed.
#include <immintrin.h>

#include <cstring>

#include "serializer/cell_scan.hpp"

namespace virn {

namespace {

static inline bool block_has_unsafe(__m256i b) {
  __m256i hit = _mm256_cmpeq_epi8(b, _mm256_set1_epi8(kUnsafeCellBytes[0]));
  for (int k = 1; k < kUnsafeCellByteCount; ++k) {
    hit = _mm256_or_si256(hit, _mm256_cmpeq_epi8(b, _mm256_set1_epi8(kUnsafeCellBytes[k])));
  }
  return _mm256_movemask_epi8(hit) != 0;
}

}  // namespace

bool has_unsafe_cell_byte_avx2(const char* text, std::size_t n) noexcept {
  std::size_t i = 0;
  for (; n - i >= 32; i += 32) {
    if (block_has_unsafe(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i)))) {
      return true;
    }
  }
  if (i == n) return false;
  // Padding with 'a', a byte that is never unsafe, keeps the lanes past the end quiet.
  alignas(32) char tail[32];
  std::memset(tail, 'a', sizeof tail);
  std::memcpy(tail, text + i, n - i);
  return block_has_unsafe(_mm256_load_si256(reinterpret_cast<const __m256i*>(tail)));
}

}  // namespace virn
