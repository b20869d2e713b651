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
// pos on the first content byte; leaves pos after the closing quote, cursors synchronised.
PyObject* parse_escaped_string(ParserState& state);
// A single-quoted string, as a model writes it (`\'` inside); pos on the opening quote.
PyObject* parse_single_quoted(ParserState& state);
// pos on the first of four hex digits; false with the failure recorded.
bool parse_hex4(ParserState& state, std::uint32_t& value);

// A quoted name (object key, table header name) at pos: without escapes through the key cache,
// whose failure is the parse error `invalid_utf8` at the first content byte; with escapes
// through parse_escaped_string, uncached.
PyObject* parse_quoted_name(ParserState& state, const char* invalid_utf8);

// Whether `length` bytes at `data` hold a backslash; sets `non_ascii` when one is >= 0x80.
// Bytes up to `readable_end` may be loaded (and ignored) past the content.
bool find_backslash(const char* data, std::size_t length, const char* readable_end,
                    bool& non_ascii) noexcept;

// The same for content of at least 32 bytes, with AVX2 (callers check CpuFeatures first).
bool find_backslash_avx2(const char* data, std::size_t length, bool& non_ascii) noexcept;

// The closing quote found through the index for the string opening at `q`; false (failure
// recorded) when the input holds no further quote.
bool closing_quote(ParserState& state, std::uint64_t q, std::uint64_t& end);

}  // namespace virn
