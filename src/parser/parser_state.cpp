/*
 * Moves each offset list's cursor past the entries below a position, never moving one back when
 * the position does.
 */
#include "parser/parser_state.hpp"

namespace virn {

void sync_cursors(ParserState& state, std::uint64_t p) noexcept {
  for (int kind = 0; kind < kListCount; ++kind) {
    const OffsetList& list = state.index->lists[kind];
    std::size_t cursor = state.cursors[kind];
    while (cursor < list.size() && list[cursor] < p) ++cursor;
    state.cursors[kind] = cursor;
  }
}

}  // namespace virn
