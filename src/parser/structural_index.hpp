// Stage 1 of loads: where every structural byte of the input stands. The index is blind to
// strings and comments; stage 2 reconciles that lazily: each list has a forward-only cursor that
// moves only when that list is consulted (ParserState::next_entry).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/growable.hpp"
#include "common/kernels.hpp"

namespace virn {

// Order of the lists inside StructuralIndex.
enum ListKind : std::uint8_t {
  kOpenBrace,
  kOpenBracket,
  kColon,
  kSemicolon,
  kComma,
  kCloseBracket,
  kCloseBrace,
  kQuote,
  kListCount,
};

// The offsets of one kind of structural byte, in ascending order. Lists start at 64 entries.
using OffsetList = GrowableArray<std::uint64_t, 0, 64>;

struct StructuralIndex {
  std::array<OffsetList, kListCount> lists;
  bool out_of_memory = false;

  const OffsetList& operator[](ListKind kind) const noexcept { return lists[kind]; }
  bool operator==(const StructuralIndex& other) const noexcept { return lists == other.lists; }
};

// The list a byte belongs to, or kListCount for every other byte.
extern const std::array<std::uint8_t, 256> kStructuralClass;

// Creates the lists with room for the usual density of structure in `length` bytes, reusing the
// memory this thread's previous index gave back.
void reserve_index(StructuralIndex& index, std::uint64_t length) noexcept;

// Gives the lists' memory back to this thread for its next index (up to a fixed budget), so
// that repeated reads do not fault in fresh pages for every document.
void recycle_index(StructuralIndex& index) noexcept;

// The indexers are the build_index entries of the kernel tables (common/kernels.hpp): the plain
// byte loop (build_index_scalar) is the reference that the 32- and 64-byte kernels must equal.

}  // namespace virn
