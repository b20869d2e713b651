// The AVX2 kernels of stage 1: the structural indexer and the whitespace prefix of the skipper.
#include <immintrin.h>

#include "parser/index_kernel.hpp"
#include "common/kernels.hpp"

namespace virn {

namespace {

// The list of each class bit, by the bit's number: '"' 0x01, ',' 0x02, ':' 0x04, ';' 0x08,
// '[' 0x10, ']' 0x20, '{' 0x40, '}' 0x80.
constexpr ListKind kListOfClassBit[8] = {kQuote,       kComma,        kColon,     kSemicolon,
                                         kOpenBracket, kCloseBracket, kOpenBrace, kCloseBrace};

}  // namespace

StructuralIndex build_index_avx2(const char* data, std::uint64_t length) noexcept {
  StructuralIndex index;
  reserve_index(index, length);
  // Two nibble lookups whose AND is non-zero only for the eight structural bytes, each a
  // distinct bit: '"' 0x01, ',' 0x02, ':' 0x04, ';' 0x08, '[' 0x10, ']' 0x20, '{' 0x40, '}' 0x80.
  const __m256i low_table = _mm256_setr_epi8(
      0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x04, 0x58, 0x02, static_cast<char>(0xA0), 0, 0,  //
      0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x04, 0x58, 0x02, static_cast<char>(0xA0), 0, 0);
  const __m256i high_table = _mm256_setr_epi8(
      0, 0, 0x03, 0x0C, 0, 0x30, 0, static_cast<char>(0xC0), 0, 0, 0, 0, 0, 0, 0, 0,  //
      0, 0, 0x03, 0x0C, 0, 0x30, 0, static_cast<char>(0xC0), 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i zero = _mm256_setzero_si256();
  std::uint64_t block = 0;
  for (; block + 32 <= length; block += 32) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + block));
    const __m256i low = _mm256_shuffle_epi8(low_table, _mm256_and_si256(bytes, nibble));
    const __m256i high =
        _mm256_shuffle_epi8(high_table, _mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibble));
    const __m256i classes = _mm256_and_si256(low, high);
    const auto any =
        ~static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(classes, zero)));
    if (any == 0) continue;
    // The classes present in the block (an OR across its bytes), then one mask per present
    // class, so that every write goes straight to a known list.
    __m128i folded =
        _mm_or_si128(_mm256_castsi256_si128(classes), _mm256_extracti128_si256(classes, 1));
    folded = _mm_or_si128(folded, _mm_unpackhi_epi64(folded, folded));
    folded = _mm_or_si128(folded, _mm_srli_epi64(folded, 32));
    folded = _mm_or_si128(folded, _mm_srli_epi64(folded, 16));
    folded = _mm_or_si128(folded, _mm_srli_epi64(folded, 8));
    auto present = static_cast<unsigned>(_mm_cvtsi128_si32(folded) & 0xFF);
    while (present != 0) {
      const unsigned bit = present & (0u - present);
      present ^= bit;
      const __m256i bits = _mm256_set1_epi8(static_cast<char>(bit));
      const auto mask = static_cast<std::uint32_t>(
          _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(classes, bits), bits)));
      append_mask(index, index.lists[kListOfClassBit[__builtin_ctz(bit)]], mask, block);
    }
  }
  index_tail(index, data, block, length);
  return index;
}

std::uint64_t skip_whitespace_prefix_avx2(const char* data, std::uint64_t length,
                                          std::uint64_t pos) noexcept {
  const __m256i space = _mm256_set1_epi8(' ');
  const __m256i tab = _mm256_set1_epi8('\t');
  const __m256i lf = _mm256_set1_epi8('\n');
  const __m256i cr = _mm256_set1_epi8('\r');
  while (pos + 32 <= length) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + pos));
    const __m256i ws = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpeq_epi8(bytes, space), _mm256_cmpeq_epi8(bytes, tab)),
        _mm256_or_si256(_mm256_cmpeq_epi8(bytes, lf), _mm256_cmpeq_epi8(bytes, cr)));
    const auto other = ~static_cast<std::uint32_t>(_mm256_movemask_epi8(ws));
    if (other != 0) return pos + static_cast<unsigned>(__builtin_ctz(other));
    pos += 32;
  }
  return pos;
}

}  // namespace virn
