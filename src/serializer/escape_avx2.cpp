// The 32-byte scan. Each block is stored to the output before it is tested: when it holds no
// escapable byte the copy is already done, and when it does, the bytes before the first one are
// kept and the rest is overwritten. The output has room for six bytes per input byte, so a
// 32-byte store is always in bounds while 32 input bytes remain.
#include <immintrin.h>

#include "serializer/escape.hpp"
#include "serializer/escape_table.hpp"

namespace virn {

char* escape_avx2(const char* src, std::size_t n, char* dst) noexcept {
  const __m256i quote = _mm256_set1_epi8('"');
  const __m256i backslash = _mm256_set1_epi8('\\');
  const __m256i control_max = _mm256_set1_epi8(0x1F);
  std::size_t i = 0;
  while (n - i >= 32) {
    const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), block);
    const __m256i control = _mm256_cmpeq_epi8(_mm256_min_epu8(block, control_max), block);
    const __m256i marks = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpeq_epi8(block, quote), _mm256_cmpeq_epi8(block, backslash)),
        control);
    const auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(marks));
    if (mask == 0) {
      i += 32;
      dst += 32;
      continue;
    }
    const unsigned first = _tzcnt_u32(mask);
    dst += first;
    i += first;
    dst = escape_one(static_cast<unsigned char>(src[i]), dst);
    ++i;
  }
  // Fewer than 32 bytes: byte by byte, as the scalar kernel does.
  for (; i < n; ++i) {
    const auto c = static_cast<unsigned char>(src[i]);
    if (needs_escape(c)) {
      dst = escape_one(c, dst);
    } else {
      *dst++ = static_cast<char>(c);
    }
  }
  return dst;
}

}  // namespace virn
