// The number reader: one token of the document to a Python int or float.
#pragma once

#include <cstddef>

#include "common/python.hpp"

namespace virn {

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
