// Stage 1 of loads: where every structural byte of the input stands. The index is blind to
// strings and comments; stage 2 reconciles that lazily: each list has a forward-only cursor that
// moves only when that list is consulted (ParserState::next_entry).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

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

// A growable list of byte offsets in memory of our own: a failed allocation is reported (the
// caller raises MemoryError) instead of throwing, since the indexer runs without the GIL.
class OffsetList {
 public:
  OffsetList() noexcept = default;
  OffsetList(const OffsetList&) = delete;
  OffsetList& operator=(const OffsetList&) = delete;
  OffsetList(OffsetList&& other) noexcept;
  OffsetList& operator=(OffsetList&& other) noexcept;
  ~OffsetList();

  bool reserve(std::size_t capacity) noexcept;
  // The members used by the vector kernels are always inlined: a kernel unit is compiled for
  // its own width, and an out-of-line copy of its making must never serve the other units.
  // False when memory ran out; the list is unchanged then.
  [[gnu::always_inline]] bool push(std::uint64_t offset) noexcept {
    if (size_ == capacity_ && !grow()) return false;
    data_[size_++] = offset;
    return true;
  }
  // Room for `extra` more offsets written straight to tail(); null when memory ran out.
  [[gnu::always_inline]] std::uint64_t* tail(std::size_t extra) noexcept {
    if (size_ + extra > capacity_ && !reserve(grown_capacity(size_ + extra))) return nullptr;
    return data_ + size_;
  }
  [[gnu::always_inline]] void commit(std::size_t count) noexcept { size_ += count; }
  void clear() noexcept { size_ = 0; }
  std::size_t capacity() const noexcept { return capacity_; }
  std::size_t size() const noexcept { return size_; }
  std::uint64_t operator[](std::size_t i) const noexcept { return data_[i]; }
  const std::uint64_t* data() const noexcept { return data_; }
  bool operator==(const OffsetList& other) const noexcept;

 private:
  bool grow() noexcept;
  std::size_t grown_capacity(std::size_t needed) const noexcept {
    std::size_t capacity = capacity_ < 64 ? 64 : capacity_ * 2;
    return capacity < needed ? needed : capacity;
  }
  std::uint64_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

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
