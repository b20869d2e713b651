// Stage 1 of loads: one ordered stream of what stage 2 reads from it, the quotes of the input,
// each with the facts of the bytes since the quote before it. Stage 2 finds a string's end and
// learns whether its content needs the escape decoder or the UTF-8 decoder without looking at
// the content again. The stream is blind to comments and to quotes inside escaped strings;
// stage 2 passes over such entries with a forward-only cursor when it next consults the stream.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/growable.hpp"
#include "common/kernels.hpp"

namespace virn {

// An entry: the quote's offset shifted left by kFactBits, ORed with its facts.
using StreamEntry = std::uint32_t;
inline constexpr unsigned kFactBits = 2;
// Facts of the bytes after the previous quote (or the start) and before this one.
inline constexpr StreamEntry kFactBackslash = 1;
inline constexpr StreamEntry kFactHighByte = 2;
inline constexpr StreamEntry kFactMask = kFactBackslash | kFactHighByte;

// Offsets must fit beside the facts in 32 bits. Longer inputs get no stream: stage 2 then finds
// each closing quote and the facts of the content by scanning (ParserState::next_quote).
inline constexpr std::uint64_t kMaxStreamedLength = std::uint64_t{1} << (32 - kFactBits);

inline constexpr std::uint64_t entry_offset(StreamEntry entry) noexcept {
  return entry >> kFactBits;
}

// Entries start at 64.
using EntryStream = GrowableArray<StreamEntry, 0, 64>;

struct StructuralIndex {
  EntryStream entries;
  bool out_of_memory = false;
  bool streamed = true;  // false: the input is too long for the stream, which stays empty

  bool operator==(const StructuralIndex& other) const noexcept {
    return entries == other.entries && out_of_memory == other.out_of_memory &&
           streamed == other.streamed;
  }
};

// Prepares the stream for `length` bytes with room for the usual density of quotes, reusing the
// memory this thread's previous index gave back; false when the input is not streamed.
bool reserve_index(StructuralIndex& index, std::uint64_t length) noexcept;

// Gives the stream's memory back to this thread for its next index (up to a fixed budget), so
// that repeated reads do not fault in fresh pages for every document.
void recycle_index(StructuralIndex& index) noexcept;

// The indexers are the build_index entries of the kernel tables (common/kernels.hpp): the plain
// byte loop (build_index_scalar) is the reference that the 32- and 64-byte kernels must equal.

}  // namespace virn
