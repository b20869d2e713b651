// The number reader: one token of the document to a Python int or float.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/python.hpp"

namespace virn {

// One pass over a plain JSON number at `text` (no later than `end`) that ends its token: sets
// `consumed` and returns the int or float. Anything else (non-finite words, leading zeros,
// malformed text, more than 18 integer digits) returns null with `consumed` 0, and the caller
// reads the token with parse_number; null with `error` set means the object was not created.
PyObject* parse_plain_number(const char* text, const char* end, std::size_t& consumed,
                             const char*& error) noexcept;

// A new reference, or null with `error` set to the ValueError message (no position).
PyObject* parse_number(const char* token, std::size_t length, const char*& error) noexcept;

// An int from ASCII decimal digits (no sign) through the interpreter's own parser.
PyObject* parse_big_int(const char* digits, std::size_t length, bool negative,
                        const char*& error) noexcept;

// Correctly rounded decimal text to binary64. The whole text must be one number (optional '-',
// digits, optional fraction and exponent); beyond the range it gives infinity or zero with the
// sign of the text. False when the text is not a complete number.
bool decimal_to_double(const char* text, std::size_t length, double& value) noexcept;

}  // namespace virn
