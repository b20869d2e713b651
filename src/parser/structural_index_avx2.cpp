// The AVX2 kernels of stage 1: the entry stream and the whitespace prefix of the skipper.
#include <immintrin.h>

#include "parser/index_kernel.hpp"
#include "common/kernels.hpp"

namespace virn {

StructuralIndex build_index_avx2(const char* data, std::uint64_t length) noexcept {
  StructuralIndex index;
  if (!reserve_index(index, length)) return index;
  const __m256i quote = _mm256_set1_epi8('"');
  const __m256i backslash = _mm256_set1_epi8('\\');
  // Whitespace by the low nibble: a byte is whitespace when the table holds it at its nibble
  // (the other nibbles hold zero, and bytes >= 0x80 look up zero: neither ever equals the byte).
  const __m256i blank_table =
      _mm256_setr_epi8(' ', 0, 0, 0, 0, 0, 0, 0, 0, '\t', '\n', 0, 0, '\r', 0, 0, ' ', 0, 0, 0, 0,
                       0, 0, 0, 0, '\t', '\n', 0, 0, '\r', 0, 0);
  QuoteFacts facts;
  std::uint64_t block = 0;
  // 64 bytes a step, as two halves, so that the masks fill the 64-bit words of the emitter.
  for (; block + 64 <= length; block += 64) {
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + block));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + block + 32));
    const auto halves = [](std::uint32_t lo, std::uint32_t hi) {
      return std::uint64_t{lo} | (std::uint64_t{hi} << 32);
    };
    const std::uint64_t quotes =
        halves(static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, quote))),
               static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, quote))));
    const std::uint64_t backslashes = halves(
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, backslash))),
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, backslash))));
    const std::uint64_t highs = halves(static_cast<std::uint32_t>(_mm256_movemask_epi8(low)),
                                       static_cast<std::uint32_t>(_mm256_movemask_epi8(high)));
    const std::uint64_t blanks = halves(
        static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(blank_table, low), low))),
        static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(blank_table, high), high))));
    append_entries(index, facts, quotes, run_ends(facts, blanks, quotes), backslashes, highs,
                   block);
  }
  index_tail(index, facts, data, block, length);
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
