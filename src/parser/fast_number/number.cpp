#include "parser/fast_number/number.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "parser/grammar.hpp"
#include "parser/parser_texts.hpp"

namespace virn {

namespace {

inline bool is_digit(char c) noexcept {
  return virn::is_digit(static_cast<unsigned char>(c));
}

inline char lower(char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c;
}

bool equals_ignoring_case(const char* text, const char* lower_word, std::size_t length) noexcept {
  for (std::size_t i = 0; i < length; ++i) {
    if (lower(text[i]) != lower_word[i]) return false;
  }
  return true;
}

PyObject* make_float(double value, const char*& error) noexcept {
  PyObject* obj = PyFloat_FromDouble(value);
  if (obj == nullptr) {
    PyErr_Clear();
    error = parser_texts::kFailedFloat;
  }
  return obj;
}

// Decimal exponent of the leading significant digit of an out-of-range number: positive means
// the number overflowed, negative that it underflowed. Only its sign matters, and that is
// unambiguous for any text that std::from_chars found out of range.
bool overflowed(const char* text, std::size_t length) noexcept {
  std::size_t i = text[0] == '-' ? 1 : 0;
  std::int64_t magnitude = 0;
  bool significant = false;
  for (; i < length && is_digit(text[i]); ++i) {
    if (text[i] != '0') significant = true;
    if (significant) ++magnitude;
  }
  if (i < length && text[i] == '.') {
    for (++i; i < length && is_digit(text[i]); ++i) {
      if (significant) continue;
      --magnitude;
      if (text[i] != '0') significant = true;
    }
  }
  std::int64_t exponent = 0;
  if (i < length && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < length && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    for (; i < length && is_digit(text[i]); ++i) {
      if (exponent < (std::int64_t{1} << 40)) exponent = exponent * 10 + (text[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  return magnitude + exponent > 0;
}

// Powers of ten that binary64 holds exactly.
constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

}  // namespace

PyObject* parse_plain_number(const char* text, const char* end, std::size_t& consumed,
                             const char*& error) noexcept {
  consumed = 0;
  const char* p = text;
  const bool negative = *p == '-';
  if (negative) ++p;
  const char* digits = p;
  std::uint64_t mantissa = 0;
  while (p < end && is_digit(*p) && p - digits < 19)
    mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p++ - '0');
  const std::ptrdiff_t int_digits = p - digits;
  if (int_digits == 0 || (*digits == '0' && int_digits > 1)) return nullptr;
  if (p == end || !byte_is(static_cast<unsigned char>(*p), kNumberByte)) {
    if (int_digits > 18) return nullptr;
    consumed = static_cast<std::size_t>(p - text);
    const auto value = static_cast<long long>(mantissa);
    PyObject* obj = PyLong_FromLongLong(negative ? -value : value);
    if (obj == nullptr) {
      PyErr_Clear();
      error = parser_texts::kFailedInteger;
    }
    return obj;
  }
  std::ptrdiff_t significant = int_digits;
  std::int64_t exponent = 0;
  if (*p == '.') {
    const char* fraction = ++p;
    while (p < end && is_digit(*p) && significant < 19) {
      mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p++ - '0');
      ++significant;
    }
    if (p == fraction) return nullptr;
    exponent = -(p - fraction);
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    bool exponent_negative = false;
    if (p < end && (*p == '+' || *p == '-')) exponent_negative = *p++ == '-';
    const char* exponent_digits = p;
    std::int64_t written = 0;
    while (p < end && is_digit(*p) && p - exponent_digits < 6)
      written = written * 10 + (*p++ - '0');
    if (p == exponent_digits) return nullptr;
    exponent += exponent_negative ? -written : written;
  }
  if (p != end && byte_is(static_cast<unsigned char>(*p), kNumberByte)) return nullptr;
  // Clinger's fast path: both factors exact, so the one rounding of the product or quotient is
  // the correct rounding of the decimal number.
  double value;
  if (significant <= 19 && mantissa <= (std::uint64_t{1} << 53) && exponent >= -22 &&
      exponent <= 22) {
    value = static_cast<double>(mantissa);
    value = exponent < 0 ? value / kExactPowers[-exponent] : value * kExactPowers[exponent];
    if (negative) value = -value;
  } else if (!decimal_to_double(text, static_cast<std::size_t>(p - text), value)) {
    return nullptr;  // the conversion reads the sign itself
  }
  consumed = static_cast<std::size_t>(p - text);
  return make_float(value, error);
}

bool decimal_to_double(const char* text, std::size_t length, double& value) noexcept {
  const char* end = text + length;
  const std::from_chars_result r = std::from_chars(text, end, value, std::chars_format::general);
  if (r.ptr != end) return false;
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars reports the range error instead of the saturated value: map it ourselves.
    const double magnitude =
        overflowed(text, length) ? std::numeric_limits<double>::infinity() : 0.0;
    value = text[0] == '-' ? -magnitude : magnitude;
    return true;
  }
  return r.ec == std::errc();
}

PyObject* parse_big_int(const char* digits, std::size_t length, bool negative,
                        const char*& error) noexcept {
  const std::size_t size = length + (negative ? 1 : 0);
  char* text = static_cast<char*>(std::malloc(size + 1));
  if (text == nullptr) {
    error = parser_texts::kFailedLargeInteger;
    return nullptr;
  }
  if (negative) text[0] = '-';
  std::memcpy(text + (negative ? 1 : 0), digits, length);
  text[size] = '\0';
  PyObject* obj = PyLong_FromString(text, nullptr, 10);
  std::free(text);
  if (obj == nullptr) {
    PyErr_Clear();
    error = parser_texts::kFailedLargeInteger;
  }
  return obj;
}

PyObject* parse_number(const char* token, std::size_t length, const char*& error) noexcept {
  if (length == 0) {
    error = parser_texts::kEmptyNumber;
    return nullptr;
  }
  if (token[0] == '+') {
    error = parser_texts::kInvalidNumber;
    return nullptr;
  }
  const bool negative = token[0] == '-';
  const char* body = token + (negative ? 1 : 0);
  const std::size_t size = length - (negative ? 1 : 0);
  if (size == 0) {
    error = parser_texts::kInvalidNumber;
    return nullptr;
  }

  // Integers of up to 19 digits, the common case, are folded while they are validated.
  if (is_digit(body[0])) {
    std::uint64_t value = 0;
    std::size_t i = 0;
    while (i < size && i < 19 && is_digit(body[i])) {
      value = value * 10 + static_cast<std::uint64_t>(body[i] - '0');
      ++i;
    }
    if (i == size) {
      if (body[0] == '0' && size > 1) {
        error = parser_texts::kLeadingZeros;
        return nullptr;
      }
      PyObject* obj;
      if (negative) {
        if (value > (std::uint64_t{1} << 63)) return parse_big_int(body, size, true, error);
        obj = PyLong_FromLongLong(value == (std::uint64_t{1} << 63)
                                      ? std::numeric_limits<long long>::min()
                                      : -static_cast<long long>(value));
      } else if (value <= static_cast<std::uint64_t>(std::numeric_limits<long long>::max())) {
        obj = PyLong_FromLongLong(static_cast<long long>(value));
      } else {
        obj = PyLong_FromUnsignedLongLong(value);
      }
      if (obj == nullptr) {
        PyErr_Clear();
        error = parser_texts::kFailedInteger;
      }
      return obj;
    }
  } else {
    // Non-finite spellings are told apart by length first.
    if (size == 8 && equals_ignoring_case(body, "infinity", 8)) {
      return make_float(negative ? -HUGE_VAL : HUGE_VAL, error);
    }
    if (size == 3 && equals_ignoring_case(body, "inf", 3)) {
      return make_float(negative ? -HUGE_VAL : HUGE_VAL, error);
    }
    if (size == 3 && equals_ignoring_case(body, "nan", 3)) {
      return make_float(negative ? -std::numeric_limits<double>::quiet_NaN()
                                 : std::numeric_limits<double>::quiet_NaN(),
                        error);
    }
    error = parser_texts::kInvalidNumber;
    return nullptr;
  }

  // Full validation: leading zeros, fraction, exponent.
  if (body[0] == '0' && size > 1 && is_digit(body[1])) {
    error = parser_texts::kLeadingZeros;
    return nullptr;
  }
  std::size_t i = 0;
  while (i < size && is_digit(body[i])) ++i;
  if (i == size) {
    // 20 digits or more.
    return parse_big_int(body, size, negative, error);
  }
  bool saw_point = false;
  bool fraction_digit = false;
  if (body[i] == '.') {
    if (i + 1 == size) {
      error = parser_texts::kPointWithoutDigits;
      return nullptr;
    }
    saw_point = true;
    ++i;
    while (i < size && is_digit(body[i])) {
      fraction_digit = true;
      ++i;
    }
    if (i < size && (body[i] == 'e' || body[i] == 'E')) {
      if (!fraction_digit) {
        error = parser_texts::kPointWithoutDigits;
        return nullptr;
      }
      ++i;
      if (i < size && (body[i] == '+' || body[i] == '-')) ++i;
      while (i < size && (is_digit(body[i]) || body[i] == '+' || body[i] == '-')) ++i;
    }
  } else if (body[i] == 'e' || body[i] == 'E') {
    ++i;
    while (i < size && (is_digit(body[i]) || body[i] == '+' || body[i] == '-')) ++i;
  } else {
    error = parser_texts::kInvalidNumber;
    return nullptr;
  }
  if (saw_point && !fraction_digit) {
    error = parser_texts::kPointWithoutDigits;
    return nullptr;
  }
  if (i != size) {
    error = parser_texts::kInvalidNumber;
    return nullptr;
  }
  double value;
  if (!decimal_to_double(token, length, value)) {
    error = parser_texts::kInvalidFloat;
    return nullptr;
  }
  return make_float(value, error);
}

}  // namespace virn
