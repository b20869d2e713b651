// The decoded options of one dumps call: read once, then passed by reference, unchanged, to every
// writer so that they test plain flags instead of Python objects.
#pragma once

#include <cstdint>

#include "common/failure.hpp"

namespace virn {

enum class GridDelimiter : std::uint8_t { Comma = 0, Tab = 1, Pipe = 2 };

struct DumpOptions {
  std::uint64_t indent = 0;
  bool has_indent = false;
  bool tesk_grid = true;
  bool unquoted_keys = false;
  bool bare_strings = false;
  bool implicit_null = false;
  bool row_count = true;
  bool multiline_tesk = false;
  GridDelimiter delimiter = GridDelimiter::Comma;
};

// Reads the eight option slots (tesk_grid, unquoted_keys, indent, bare_strings, implicit_null,
// row_count, multiline_tesk, delimiter; null when absent) in that order; the first bad one fails.
Result<DumpOptions> decode_options(PyObject* const* option_slots);

}  // namespace virn
