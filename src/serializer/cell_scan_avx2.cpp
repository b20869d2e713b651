// The 32-byte cell scans: each block is classified by two table shuffles, one per half byte
// (cell_scan.hpp), whatever the size of the set; the tail goes through a copy, since reading
// past the string is not allowed.
#include <immintrin.h>

#include <cstring>

#include "serializer/cell_scan.hpp"

namespace virn {

namespace {

inline bool block_has(__m256i b, const NibbleTables& t) {
  const __m256i low = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t.low)));
  const __m256i high = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t.high)));
  const __m256i halves = _mm256_and_si256(_mm256_srli_epi16(b, 4), _mm256_set1_epi8(0x0F));
  const __m256i hit = _mm256_and_si256(_mm256_shuffle_epi8(low, b), _mm256_shuffle_epi8(high, halves));
  return _mm256_testz_si256(hit, hit) == 0;
}

bool has_any(const char* text, std::size_t n, const NibbleTables& set) noexcept {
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
  return has_any(text, n, kUnsafeCellNibbles);
}

bool copy_bare_text_avx2(const char* src, std::size_t n, char* dst) noexcept {
  std::size_t i = 0;
  bool stop = false;
  for (; n - i >= 32; i += 32) {
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), b);
    stop |= block_has(b, kBareTextStopNibbles);
  }
  if (i == n) return !stop;
  alignas(32) char tail[32];
  std::memset(tail, 'a', sizeof tail);
  std::memcpy(tail, src + i, n - i);
  std::memcpy(dst + i, tail, n - i);
  return !(stop ||
           block_has(_mm256_load_si256(reinterpret_cast<const __m256i*>(tail)), kBareTextStopNibbles));
}

}  // namespace virn
