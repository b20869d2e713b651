// The AVX-512 kernel of stage 1: 64-byte blocks, three masks each.
#include <immintrin.h>

#include "parser/index_kernel.hpp"

namespace virn {

StructuralIndex build_index_avx512(const char* data, std::uint64_t length) noexcept {
  StructuralIndex index;
  if (!reserve_index(index, length)) return index;
  const __m512i quote = _mm512_set1_epi8('"');
  const __m512i backslash = _mm512_set1_epi8('\\');
  QuoteFacts facts;
  std::uint64_t block = 0;
  for (; block + 64 <= length; block += 64) {
    const __m512i bytes = _mm512_loadu_si512(data + block);
    append_quotes(index, facts, _mm512_cmpeq_epi8_mask(bytes, quote),
                  _mm512_cmpeq_epi8_mask(bytes, backslash), _mm512_movepi8_mask(bytes), block);
  }
  index_tail(index, facts, data, block, length);
  return index;
}

}  // namespace virn
