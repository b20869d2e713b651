// Quoted strings: the fast path decodes content without backslashes in place; the slow path
// resolves escapes into a buffer. Both return a new reference, or null with the failure recorded
// in the state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "parser/parser_state.hpp"

namespace virn {

// pos on the opening quote; leaves pos after the closing quote.
PyObject* parse_string(ParserState& state);
// pos on the first content byte; leaves pos after the closing quote, with the quote list's cursor
// past it (the other lists catch up when next consulted).
PyObject* parse_escaped_string(ParserState& state);
// A single-quoted string, as a model writes it (`\'` inside); pos on the opening quote.
PyObject* parse_single_quoted(ParserState& state);
// pos on the first of four hex digits; false with the failure recorded.
bool parse_hex4(ParserState& state, std::uint32_t& value);

// A quoted name (object key, table header name) at pos: without escapes through the key cache,
// whose failure is the parse error `invalid_utf8` at the first content byte; with escapes
// through parse_escaped_string, uncached.
PyObject* parse_quoted_name(ParserState& state, const char* invalid_utf8);

// find_backslash (common/kernels.hpp) serves content of any length, the find_backslash entry of
// the kernel tables content of 32 bytes or more.

// The closing quote found through the index for the string opening at `q`; false (failure
// recorded) when the input holds no further quote.
bool closing_quote(ParserState& state, std::uint64_t q, std::uint64_t& end);

}  // namespace virn
