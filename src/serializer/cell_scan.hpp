// Whether a string may stand in a Tesk Grid cell: it must hold none of the 13 bytes that would
// end or split the cell or the row (TAB LF CR " , : ; [ \ ] { | }). One routine per vector
// width and a scalar twin, which must agree.
#pragma once

#include <cstddef>

namespace virn {

// The bytes, as plain data so that the vector units use it without instantiating any library
// template under their wider target flags.
inline constexpr char kUnsafeCellBytes[] = {'\t', '\n', '\r', '"', ',', ':', ';',
                                            '[',  '\\', ']',  '{', '|', '}'};
inline constexpr int kUnsafeCellByteCount = sizeof kUnsafeCellBytes;

bool has_unsafe_cell_byte_scalar(const char* text, std::size_t n) noexcept;
bool has_unsafe_cell_byte_avx2(const char* text, std::size_t n) noexcept;
bool has_unsafe_cell_byte_avx512(const char* text, std::size_t n) noexcept;

using CellScan = bool (*)(const char*, std::size_t) noexcept;
// The routine for this processor, asked of CpuFeatures.
CellScan cell_scan() noexcept;

}  // namespace virn
