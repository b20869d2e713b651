// The AVX2 backslash search of the string reader, for content of 32 bytes or more.
#include <immintrin.h>

#include "common/kernels.hpp"

namespace virn {

bool find_backslash_avx2(const char* data, std::size_t length, const char* /*readable_end*/,
                         bool& non_ascii) noexcept {
  const __m256i backslash = _mm256_set1_epi8('\\');
  __m256i seen = _mm256_setzero_si256();
  std::size_t i = 0;
  for (; i + 32 <= length; i += 32) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
    seen = _mm256_or_si256(seen, bytes);
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, backslash)) != 0) {
      non_ascii = _mm256_movemask_epi8(seen) != 0;
      return true;
    }
  }
  if (i < length) {
    // The last 32 bytes of the content, overlapping what was already searched.
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + length - 32));
    seen = _mm256_or_si256(seen, bytes);
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, backslash)) != 0) {
      non_ascii = _mm256_movemask_epi8(seen) != 0;
      return true;
    }
  }
  non_ascii = _mm256_movemask_epi8(seen) != 0;
  return false;
}

}  // namespace virn
