// The AVX2 kernels of stage 1: the structural indexer and the whitespace prefix of the skipper.
#include <immintrin.h>

#include "parser/index_kernel.hpp"
#include "parser/whitespace.hpp"

namespace virn {

namespace {

// The class bit of each list, in list order.
constexpr std::uint8_t kClassBits[kListCount] = {0x40, 0x10, 0x04, 0x08, 0x02, 0x20, 0x80, 0x01};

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
    // One mask per class, so that every write goes straight to a known list.
    for (int kind = 0; kind < kListCount; ++kind) {
      const __m256i bit = _mm256_set1_epi8(static_cast<char>(kClassBits[kind]));
      const auto mask = static_cast<std::uint32_t>(
          _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(classes, bit), bit)));
      if (mask != 0) append_mask(index, index.lists[kind], mask, block);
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
