// Helpers of the indexer kernels. Each unit that includes this gets its own copy (internal
// linkage), compiled for that unit's width: a copy made for AVX-512 must never serve another unit.
#pragma once

#include "parser/structural_index.hpp"

namespace virn {
namespace {

// The facts gathered since the last quote, carried from block to block.
struct QuoteFacts {
  StreamEntry pending = 0;
};

// Appends one entry per set bit of `quotes` (bit i: offset block + i), each with the facts of
// the `backslashes` and `highs` bits since the quote before it; then carries the facts after the
// block's last quote. Masks hold the bits of one block of at most 64 bytes.
[[gnu::always_inline]] inline void append_quotes(StructuralIndex& index, QuoteFacts& facts,
                                                 std::uint64_t quotes, std::uint64_t backslashes,
                                                 std::uint64_t highs,
                                                 std::uint64_t block) noexcept {
  std::uint64_t since = ~std::uint64_t{0};  // the bits after the previous quote of the block
  if (quotes != 0) {
    StreamEntry* out = index.entries.tail(64);
    if (out == nullptr) {
      index.out_of_memory = true;
      return;
    }
    std::size_t count = 0;
    StreamEntry carried = facts.pending;
    do {
      const unsigned bit = static_cast<unsigned>(__builtin_ctzll(quotes));
      const std::uint64_t before = since & ((std::uint64_t{1} << bit) - 1);
      const StreamEntry fact = carried | ((backslashes & before) != 0 ? kFactBackslash : 0) |
                               ((highs & before) != 0 ? kFactHighByte : 0);
      out[count++] = static_cast<StreamEntry>((block + bit) << kFactBits) | fact;
      carried = 0;
      since = (~std::uint64_t{0} << bit) << 1;
      quotes &= quotes - 1;
    } while (quotes != 0);
    index.entries.commit(count);
    facts.pending = 0;
  }
  facts.pending |= ((backslashes & since) != 0 ? kFactBackslash : 0) |
                   ((highs & since) != 0 ? kFactHighByte : 0);
}

// The bytes after the last whole block, one at a time.
[[gnu::always_inline]] inline void index_tail(StructuralIndex& index, QuoteFacts& facts,
                                              const char* data, std::uint64_t from,
                                              std::uint64_t length) noexcept {
  for (std::uint64_t i = from; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(data[i]);
    if (byte == '"') {
      if (!index.entries.push(static_cast<StreamEntry>(i << kFactBits) | facts.pending)) {
        index.out_of_memory = true;
        return;
      }
      facts.pending = 0;
    } else if (byte == '\\') {
      facts.pending |= kFactBackslash;
    } else if (byte >= 0x80) {
      facts.pending |= kFactHighByte;
    }
  }
}

}  // namespace
}  // namespace virn
