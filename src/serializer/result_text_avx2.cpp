#include <immintrin.h>

#include "common/kernels.hpp"
#include "serializer/utf16_step.hpp"

namespace virn {

std::size_t find_non_ascii_avx2(const char* text, std::size_t n) noexcept {
  std::size_t i = 0;
  for (; n - i >= 128; i += 128) {
    const auto* p = reinterpret_cast<const __m256i*>(text + i);
    const __m256i any =
        _mm256_or_si256(_mm256_or_si256(_mm256_loadu_si256(p), _mm256_loadu_si256(p + 1)),
                        _mm256_or_si256(_mm256_loadu_si256(p + 2), _mm256_loadu_si256(p + 3)));
    if (_mm256_movemask_epi8(any) != 0) break;
  }
  for (; n - i >= 32; i += 32) {
    const auto mask = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i))));
    if (mask != 0) return i + _tzcnt_u32(mask);
  }
  return i + find_non_ascii_scalar(text + i, n - i);
}

// Each 32-byte block is widened and stored before it is tested: units written never outrun bytes
// read, so the 32 units fit while 32 bytes remain, and past a multi-byte sequence the surplus is
// overwritten by what follows.
std::size_t utf8_to_utf16_avx2(const char* text, std::size_t n, char16_t* dst,
                               unsigned& seen) noexcept {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  char16_t* out = dst;
  std::size_t i = 0;
  while (n - i >= 32) {
    const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    auto* wide = reinterpret_cast<__m256i*>(out);
    _mm256_storeu_si256(wide, _mm256_cvtepu8_epi16(_mm256_castsi256_si128(block)));
    _mm256_storeu_si256(wide + 1, _mm256_cvtepu8_epi16(_mm256_extracti128_si256(block, 1)));
    const auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(block));
    if (mask == 0) {
      i += 32;
      out += 32;
      continue;
    }
    const unsigned ascii = _tzcnt_u32(mask);
    i += ascii;
    out += ascii;
    // Non-Latin scripts come in runs of multi-byte sequences: stay here until ASCII returns.
    do {
      if (!utf16_step(s, i, out, seen)) return kBeyondBmp;
    } while (i < n && s[i] >= 0x80);
  }
  const std::size_t rest = utf8_to_utf16_scalar(text + i, n - i, out, seen);
  if (rest == kBeyondBmp) return kBeyondBmp;
  return static_cast<std::size_t>(out - dst) + rest;
}

}  // namespace virn
