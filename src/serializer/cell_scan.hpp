// Whether a string may stand in a Tesk Grid cell: it must hold none of the 13 bytes that would
// end or split the cell or the row (TAB LF CR " , : ; [ \ ] { | }). The routines are the
// has_unsafe_cell_byte entries of the kernel tables (common/kernels.hpp) and must agree.
#pragma once

#include <cstddef>

#include "common/kernels.hpp"

namespace virn {

// The bytes, as plain data so that the vector units use it without instantiating any library
// template under their wider target flags.
inline constexpr char kUnsafeCellBytes[] = {'\t', '\n', '\r', '"', ',', ':', ';',
                                            '[',  '\\', ']',  '{', '|', '}'};
inline constexpr int kUnsafeCellByteCount = sizeof kUnsafeCellBytes;

}  // namespace virn
