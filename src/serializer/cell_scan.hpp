// Whether a string holds a byte of a set, for the Tesk Grid cells. Two sets:
// - unsafe cell bytes: the 13 bytes that would end or split a cell or a row of the default
//   layouts (TAB LF CR " , : ; [ \ ] { | }); a string without them may stand in a table;
// - bare text stops: the bytes that end or change a bare text cell as the reader reads it
//   (TAB , ; | ] and the backslash) and the brackets and braces that a reader may count to find
//   a table's end ([ { }); a string without them, whose first and last bytes pass too, may stand
//   bare in a lean cell.
// The routines are the has_unsafe_cell_byte and copy_bare_text entries of the kernel tables
// (common/kernels.hpp), one per width, and must agree.
#pragma once

#include <cstddef>

#include "common/kernels.hpp"

namespace virn {

// The bytes, as plain data so that the vector units use them without instantiating any library
// template under their wider target flags.
inline constexpr char kUnsafeCellBytes[] = {'\t', '\n', '\r', '"', ',', ':', ';',
                                            '[',  '\\', ']',  '{', '|', '}'};
inline constexpr int kUnsafeCellByteCount = sizeof kUnsafeCellBytes;
inline constexpr char kBareTextStopBytes[] = {'\t', ',', ';', '|', ']', '\\', '[', '{', '}'};

}  // namespace virn
