// The AVX-512 kernel of stage 1: 64-byte blocks, five compares into one mask.
#include <immintrin.h>

#include "parser/structural_index.hpp"

namespace virn {

StructuralIndex build_index_avx512(const char* data, std::uint64_t length) noexcept {
  StructuralIndex index;
  reserve_index(index, length);
  const __m512i comma = _mm512_set1_epi8(',');
  const __m512i quote = _mm512_set1_epi8('"');
  const __m512i open = _mm512_set1_epi8('[');   // '{' & 0xDF == '['
  const __m512i close = _mm512_set1_epi8(']');  // '}' & 0xDF == ']'
  const __m512i colon = _mm512_set1_epi8(':');  // ';' & 0xFE == ':'
  const __m512i fold_case = _mm512_set1_epi8(static_cast<char>(0xDF));
  const __m512i fold_low = _mm512_set1_epi8(static_cast<char>(0xFE));
  std::uint64_t block = 0;
  for (; block + 64 <= length; block += 64) {
    const __m512i bytes = _mm512_loadu_si512(data + block);
    const __m512i folded = _mm512_and_si512(bytes, fold_case);
    std::uint64_t mask =
        _mm512_cmpeq_epi8_mask(bytes, comma) | _mm512_cmpeq_epi8_mask(bytes, quote) |
        _mm512_cmpeq_epi8_mask(folded, open) | _mm512_cmpeq_epi8_mask(folded, close) |
        _mm512_cmpeq_epi8_mask(_mm512_and_si512(bytes, fold_low), colon);
    while (mask != 0) {
      const std::uint64_t offset = block + static_cast<unsigned>(__builtin_ctzll(mask));
      append_structural(index, static_cast<unsigned char>(data[offset]), offset);
      mask &= mask - 1;
    }
  }
  for (; block < length; ++block) {
    const auto byte = static_cast<unsigned char>(data[block]);
    if (kStructuralClass[byte] != kListCount) append_structural(index, byte, block);
  }
  return index;
}

}  // namespace virn
