#include "parser/index_kernel.hpp"

#include <cstdint>
#include <cstdlib>
#include <utility>

namespace virn {

const std::array<std::uint8_t, 256> kStructuralClass = [] {
  std::array<std::uint8_t, 256> table{};
  table.fill(kListCount);
  table['{'] = kOpenBrace;
  table['['] = kOpenBracket;
  table[':'] = kColon;
  table[';'] = kSemicolon;
  table[','] = kComma;
  table[']'] = kCloseBracket;
  table['}'] = kCloseBrace;
  table['"'] = kQuote;
  return table;
}();

namespace {

// At most this many bytes of list memory stay with a thread between documents.
constexpr std::size_t kRetainedBytes = std::size_t{32} << 20;

thread_local std::array<OffsetList, kListCount> spare_lists;

}  // namespace

void recycle_index(StructuralIndex& index) noexcept {
  std::size_t budget = kRetainedBytes / sizeof(std::uint64_t);
  for (int k = 0; k < kListCount; ++k) {
    OffsetList& list = index.lists[k];
    if (list.capacity() > budget || list.capacity() <= spare_lists[k].capacity()) continue;
    budget -= list.capacity();
    list.clear();
    spare_lists[k] = std::move(list);
  }
}

void reserve_index(StructuralIndex& index, std::uint64_t length) noexcept {
  for (int k = 0; k < kListCount; ++k) {
    if (spare_lists[k].capacity() != 0) index.lists[k] = std::move(spare_lists[k]);
  }
  // One quote per 8 bytes, a comma per 20, a colon per 26 and a bracket of each kind per 80:
  // typical of JSON documents, so most inputs never regrow a list.
  const std::size_t n = static_cast<std::size_t>(length);
  const std::size_t capacity[kListCount] = {n / 80, n / 80, n / 26, 0,
                                            n / 20, n / 80, n / 80, n / 8};
  for (int k = 0; k < kListCount; ++k) {
    if (capacity[k] != 0 && !index.lists[k].reserve(capacity[k])) index.out_of_memory = true;
  }
}

StructuralIndex build_index_scalar(const char* data, std::uint64_t length) noexcept {
  StructuralIndex index;
  reserve_index(index, length);
  index_tail(index, data, 0, length);
  return index;
}

}  // namespace virn
