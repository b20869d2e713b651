// The decoded options of one dumps call: read once, then passed by reference, unchanged, to every
// writer so that they test plain flags instead of Python objects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "common/failure.hpp"

namespace virn {

enum class GridDelimiter : std::uint8_t { Comma = 0, Tab = 1, Pipe = 2 };

// The keyword-only options of dumps, in slot order. This list is the only place that names and
// counts them: the call frame's slots and the argument names are sized from it, so that an
// option is added here, in DumpOption and in decode_options.
inline constexpr const char* kDumpOptionNames[] = {
    "tesk_grid",      "unquoted_keys", "indent", "bare_strings", "implicit_null", "row_count",
    "multiline_tesk", "delimiter",     "lean",   "default",
};
inline constexpr std::size_t kDumpOptionCount = std::size(kDumpOptionNames);

// Slot indexes into the options, named.
enum DumpOption : std::size_t {
  kTeskGrid,
  kUnquotedKeys,
  kIndent,
  kBareStrings,
  kImplicitNull,
  kRowCount,
  kMultilineTesk,
  kDelimiter,
  kLean,
  kDefault,
  kDumpOptionEnd,
};
static_assert(kDumpOptionEnd == kDumpOptionCount, "every option has a name and a slot index");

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
  // The layout for prompts: the fewest tokens that loads reads back to equal data.
  bool lean = false;
  // Called with an object no writer handles (borrowed from the call's arguments), or null.
  PyObject* default_hook = nullptr;
};

// Reads the option slots (kDumpOptionNames' order, null when absent); the first bad one fails.
Result<DumpOptions> decode_options(PyObject* const* option_slots);

}  // namespace virn
