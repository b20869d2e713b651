// The AVX-512 kernel of stage 1: 64-byte blocks, five compares into one mask.
#include <immintrin.h>

#include "parser/index_kernel.hpp"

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
  const __m512i brace_bit = _mm512_set1_epi8(0x20);
  const __m512i low_bit = _mm512_set1_epi8(0x01);
  std::uint64_t block = 0;
  for (; block + 64 <= length; block += 64) {
    const __m512i bytes = _mm512_loadu_si512(data + block);
    const __m512i folded = _mm512_and_si512(bytes, fold_case);
    const std::uint64_t opens = _mm512_cmpeq_epi8_mask(folded, open);
    const std::uint64_t closes = _mm512_cmpeq_epi8_mask(folded, close);
    const std::uint64_t colons = _mm512_cmpeq_epi8_mask(_mm512_and_si512(bytes, fold_low), colon);
    const std::uint64_t commas = _mm512_cmpeq_epi8_mask(bytes, comma);
    const std::uint64_t quotes = _mm512_cmpeq_epi8_mask(bytes, quote);
    if ((opens | closes | colons | commas | quotes) == 0) continue;
    // Split the folded classes by the bit that folding removed.
    const std::uint64_t braces = _mm512_test_epi8_mask(bytes, brace_bit);
    const std::uint64_t semis = _mm512_test_epi8_mask(bytes, low_bit);
    // Each list takes its own bits, so every write goes straight to a known list.
    if (quotes) append_mask(index, index.lists[kQuote], quotes, block);
    if (commas) append_mask(index, index.lists[kComma], commas, block);
    if (colons) {
      if (colons & ~semis) append_mask(index, index.lists[kColon], colons & ~semis, block);
      if (colons & semis) append_mask(index, index.lists[kSemicolon], colons & semis, block);
    }
    if (opens) {
      if (opens & braces) append_mask(index, index.lists[kOpenBrace], opens & braces, block);
      if (opens & ~braces) append_mask(index, index.lists[kOpenBracket], opens & ~braces, block);
    }
    if (closes) {
      if (closes & braces) append_mask(index, index.lists[kCloseBrace], closes & braces, block);
      if (closes & ~braces) {
        append_mask(index, index.lists[kCloseBracket], closes & ~braces, block);
      }
    }
  }
  index_tail(index, data, block, length);
  return index;
}

}  // namespace virn
