// Helpers of the indexer kernels. Each unit that includes this gets its own copy (internal
// linkage), compiled for that unit's width: a copy made for AVX-512 must never serve another unit.
#pragma once

#include "parser/structural_index.hpp"

namespace virn {
namespace {

// What one block hands to the next.
struct QuoteFacts {
  StreamEntry pending = 0;  // the facts gathered since the last quote
  // Whether the last two bytes were whitespace: bit 1 the last byte, bit 0 the one before it.
  std::uint64_t blank_tail = 0;
};

// The bits of the bytes that end a run of two or more whitespace bytes (bit i: byte i of the
// block; `blanks` marks the block's whitespace), quotes left out; carries the block's end.
[[gnu::always_inline]] inline std::uint64_t run_ends(QuoteFacts& facts, std::uint64_t blanks,
                                                     std::uint64_t quotes) noexcept {
  // Compact text has blocks without a blank: no run ends or starts in them.
  if ((blanks | facts.blank_tail) == 0) return 0;
  const std::uint64_t after_run =
      ((blanks << 1) | (facts.blank_tail >> 1)) & ((blanks << 2) | facts.blank_tail);
  facts.blank_tail = blanks >> 62;
  return after_run & ~blanks & ~quotes;
}

// The quotes whose nearest lower quote-or-event bit is an event: those with an event since the
// quote before them in the block. Adding the events one bit up to the bytes that are neither
// carries each event through the run above it onto the next quote or event (every run between
// two such bits takes one carry at most, so the carries never meet).
[[gnu::always_inline]] inline std::uint64_t quotes_after(std::uint64_t quotes,
                                                         std::uint64_t events) noexcept {
  return (~(quotes | events) + (events << 1)) & quotes;
}

// The one entry of bit `bit`: its offset, and for a quote the facts marked in `with_backslash`
// and `with_high`.
[[gnu::always_inline]] inline StreamEntry entry_at(std::uint64_t block, unsigned bit,
                                                   std::uint64_t with_backslash,
                                                   std::uint64_t with_high) noexcept {
  return static_cast<StreamEntry>((block + bit) << kFactBits) |
         static_cast<StreamEntry>((with_backslash >> bit) & 1) |
         static_cast<StreamEntry>(((with_high >> bit) & 1) << 1);
}

// Appends one entry per set bit of `quotes | starts` (bit i: offset block + i), in order. A
// quote's entry holds the facts of the `backslashes` and `highs` bits since the quote before it
// (carried across blocks), the high byte only without a backslash; the others are kRunEnd.
// Masks hold the bits of one block of at most 64 bytes.
[[gnu::always_inline]] inline void append_entries(StructuralIndex& index, QuoteFacts& facts,
                                                  std::uint64_t quotes, std::uint64_t starts,
                                                  std::uint64_t backslashes, std::uint64_t highs,
                                                  std::uint64_t block) noexcept {
  std::uint64_t with_backslash = 0;
  std::uint64_t with_high = 0;
  if (quotes == 0) {
    facts.pending |= (backslashes != 0 ? kFactBackslash : 0) | (highs != 0 ? kFactHighByte : 0);
  } else {
    const std::uint64_t first_quote = quotes & (0 - quotes);
    with_backslash = quotes_after(quotes, backslashes) |
                     ((facts.pending & kFactBackslash) != 0 ? first_quote : 0);
    with_high =
        (quotes_after(quotes, highs) | ((facts.pending & kFactHighByte) != 0 ? first_quote : 0)) &
        ~with_backslash;
    // The facts of the bits after the block's last quote.
    const std::uint64_t last_quote = std::uint64_t{1} << (63 - __builtin_clzll(quotes));
    const std::uint64_t since = ~((last_quote << 1) - 1);
    facts.pending = ((backslashes & since) != 0 ? kFactBackslash : 0) |
                    ((highs & since) != 0 ? kFactHighByte : 0);
  }
  // The run ends take both fact bits.
  with_backslash |= starts;
  with_high |= starts;
  std::uint64_t listed = quotes | starts;
  if (listed == 0) return;
  StreamEntry* out = index.entries.tail(64);
  if (out == nullptr) {
    index.out_of_memory = true;
    return;
  }
  std::size_t count = 0;
  do {
    out[count++] =
        entry_at(block, static_cast<unsigned>(__builtin_ctzll(listed)), with_backslash, with_high);
    listed &= listed - 1;
  } while (listed != 0);
  index.entries.commit(count);
}

// The bytes after the last whole block, one at a time: the reference that the blocks must equal.
[[gnu::always_inline]] inline void index_tail(StructuralIndex& index, QuoteFacts& facts,
                                              const char* data, std::uint64_t from,
                                              std::uint64_t length) noexcept {
  for (std::uint64_t i = from; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(data[i]);
    const bool blank = byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r';
    const bool listed = byte == '"' || (!blank && facts.blank_tail == 3);
    const StreamEntry fact = byte != '"'                             ? kRunEnd
                             : (facts.pending & kFactBackslash) != 0 ? kFactBackslash
                                                                     : facts.pending;
    if (listed && !index.entries.push(static_cast<StreamEntry>(i << kFactBits) | fact)) {
      index.out_of_memory = true;
      return;
    }
    if (byte == '"') {
      facts.pending = 0;
    } else if (byte == '\\') {
      facts.pending |= kFactBackslash;
    } else if (byte >= 0x80) {
      facts.pending |= kFactHighByte;
    }
    facts.blank_tail = (facts.blank_tail >> 1) | (blank ? 2 : 0);
  }
}

}  // namespace
}  // namespace virn
