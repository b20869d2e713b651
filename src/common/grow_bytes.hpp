// Growth of a realloc'd block of bytes, shared by the parser's scratch buffer and the
// serializer's output buffer.
#pragma once

#include <cstddef>

namespace virn {

// Makes room for `extra` bytes after `length` in `data` (capacity `capacity`): at least twice the
// old capacity, the size needed and `minimum`; when doubling cannot be had, exactly the size
// needed. False, with the block unchanged, when the size overflows or memory runs out.
bool grow_bytes(char*& data, std::size_t& capacity, std::size_t length, std::size_t extra,
                std::size_t minimum) noexcept;

}  // namespace virn
