// Helpers of the indexer kernels. Each unit that includes this gets its own copy (internal
// linkage), compiled for that unit's width: a copy made for AVX-512 must never serve another unit.
#pragma once

#include "parser/structural_index.hpp"

namespace virn {
namespace {

// Appends `offset` to the list of the structural byte `byte`.
[[gnu::always_inline]] inline void append_structural(StructuralIndex& index, unsigned char byte,
                                                     std::uint64_t offset) noexcept {
  if (!index.lists[kStructuralClass[byte]].push(offset)) index.out_of_memory = true;
}

// Appends the offsets of the set bits of `mask` (bit i: offset block + i) to `list`.
[[gnu::always_inline]] inline void append_mask(StructuralIndex& index, OffsetList& list,
                                               std::uint64_t mask, std::uint64_t block) noexcept {
  std::uint64_t* out = list.tail(64);
  if (out == nullptr) {
    index.out_of_memory = true;
    return;
  }
  const auto count = static_cast<std::size_t>(__builtin_popcountll(mask));
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = block + static_cast<unsigned>(__builtin_ctzll(mask));
    mask &= mask - 1;
  }
  list.commit(count);
}

// The bytes after the last whole block, one at a time.
[[gnu::always_inline]] inline void index_tail(StructuralIndex& index, const char* data,
                                              std::uint64_t from, std::uint64_t length) noexcept {
  for (std::uint64_t i = from; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(data[i]);
    if (kStructuralClass[byte] != kListCount) append_structural(index, byte, i);
  }
}

}  // namespace
}  // namespace virn
