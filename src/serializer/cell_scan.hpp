// Whether a string holds a byte of a set, for the Tesk Grid cells. Two sets:
// - unsafe cell bytes: the 13 bytes that would end or split a cell or a row of the default
//   layouts (TAB LF CR " , : ; [ \ ] { | }); a string without them may stand in a table;
// - bare text stops: the bytes that end or change a bare text cell as the reader reads it
//   (TAB , ; | ] and the backslash) and the brackets and braces that a reader may count to find
//   a table's end ([ { }); a string without them, whose first and last bytes pass too, may stand
//   bare in a lean cell.
// One routine per vector width and a scalar twin for each set, which must agree.
#pragma once

#include <cstddef>

namespace virn {

// The bytes, as plain data so that the vector units use them without instantiating any library
// template under their wider target flags.
inline constexpr char kUnsafeCellBytes[] = {'\t', '\n', '\r', '"', ',', ':', ';',
                                            '[',  '\\', ']',  '{', '|', '}'};
inline constexpr int kUnsafeCellByteCount = sizeof kUnsafeCellBytes;
inline constexpr char kBareTextStopBytes[] = {'\t', ',', ';', '|', ']', '\\', '[', '{', '}'};
inline constexpr int kBareTextStopByteCount = sizeof kBareTextStopBytes;

bool has_unsafe_cell_byte_scalar(const char* text, std::size_t n) noexcept;
bool has_unsafe_cell_byte_avx2(const char* text, std::size_t n) noexcept;
bool has_unsafe_cell_byte_avx512(const char* text, std::size_t n) noexcept;
bool has_bare_text_stop_scalar(const char* text, std::size_t n) noexcept;
bool has_bare_text_stop_avx2(const char* text, std::size_t n) noexcept;
bool has_bare_text_stop_avx512(const char* text, std::size_t n) noexcept;

using CellScan = bool (*)(const char*, std::size_t) noexcept;
// The routines for this processor, asked of CpuFeatures.
CellScan cell_scan() noexcept;
CellScan bare_text_scan() noexcept;

}  // namespace virn
