// Growth of a realloc'd block, shared by every growable array (common/growable.hpp).
#pragma once

#include <cstddef>

namespace virn {

// Makes room for `extra` bytes after `length` in `data` (capacity `capacity`): at least twice the
// old capacity, the size needed and `minimum`; when doubling cannot be had, exactly the size
// needed. False, with the block unchanged, when the size overflows or memory runs out.
bool grow_bytes(char*& data, std::size_t& capacity, std::size_t length, std::size_t extra,
                std::size_t minimum) noexcept;

// The same for an array of `size` elements of `element_size` bytes with room for `capacity`
// (in elements), growing by at least `extra` elements to no fewer than `minimum`. When
// `from_inline` is set, `data` is storage that the caller owns and that may not be reallocated:
// the elements are copied to a fresh block. False, with nothing changed, when the size overflows
// or memory runs out.
bool grow_elements(void*& data, std::size_t& capacity, std::size_t size, std::size_t extra,
                   std::size_t element_size, std::size_t minimum, bool from_inline) noexcept;

}  // namespace virn
