#include "parser/fast_number/number.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "common/exact_powers.hpp"
#include "common/grammar.hpp"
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

}  // namespace

namespace {

constexpr std::uint64_t kMaxMantissaDigits = 19;

[[gnu::always_inline]] inline bool number_byte(const char* p, const char* end) noexcept {
  return p < end && byte_is(static_cast<unsigned char>(*p), kNumberByte);
}

// Ends the scan at `p` with `error`, the token running on over the number bytes after it.
NumberScan& refuse(NumberScan& scan, const char* text, const char* p, const char* end,
                   NumberError error) noexcept {
  while (number_byte(p, end)) ++p;
  scan.error = error;
  scan.length = static_cast<std::size_t>(p - text);
  return scan;
}

// The exponent after the 'e' or 'E' at `p`: an optional sign and digits, which end the token.
NumberScan& read_exponent(NumberScan& scan, const char* text, const char* p,
                          const char* end) noexcept {
  ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  const char* digits = p;
  std::int64_t written = 0;
  for (; p < end && is_digit(*p); ++p) {
    if (written < (std::int64_t{1} << 40)) written = written * 10 + (*p - '0');
  }
  const char* own_end = p;
  // Signs and digits after the exponent's own keep the token one number, which no conversion
  // takes; any other number byte makes it no number at all.
  while (p < end && (is_digit(*p) || *p == '+' || *p == '-')) ++p;
  if (number_byte(p, end)) return refuse(scan, text, p, end, NumberError::Invalid);
  scan.length = static_cast<std::size_t>(p - text);
  if (own_end == digits || p != own_end) {
    scan.error = NumberError::Unconvertible;
    return scan;
  }
  scan.exponent += negative ? -written : written;
  scan.kind = NumberKind::Decimal;
  return scan;
}

}  // namespace

namespace {

[[gnu::always_inline]] inline NumberScan scan_token(const char* text, const char* end) noexcept {
  NumberScan scan;
  const char* p = text;
  if (p == end) {
    scan.error = NumberError::Empty;
    return scan;
  }
  if (*p == '+') return refuse(scan, text, p, end, NumberError::Invalid);
  if (*p == '-') {
    scan.negative = true;
    ++p;
  }
  const char* body = p;
  if (!number_byte(p, end)) return refuse(scan, text, p, end, NumberError::Invalid);
  if (!is_digit(*p)) {
    // Non-finite spellings are told apart by length first.
    while (number_byte(p, end)) ++p;
    const auto size = static_cast<std::size_t>(p - body);
    scan.length = static_cast<std::size_t>(p - text);
    if ((size == 8 && equals_ignoring_case(body, "infinity", 8)) ||
        (size == 3 && equals_ignoring_case(body, "inf", 3))) {
      scan.kind = NumberKind::Infinity;
    } else if (size == 3 && equals_ignoring_case(body, "nan", 3)) {
      scan.kind = NumberKind::NaN;
    } else {
      scan.error = NumberError::Invalid;
    }
    return scan;
  }
  // The mantissa takes the first 19 digits of integer and fraction; later ones only count.
  std::uint64_t mantissa = 0;
  const char* limit = end - body > 19 ? body + 19 : end;
  while (p < limit && is_digit(*p)) mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p++ - '0');
  const char* held_end = p;
  while (p < end && is_digit(*p)) ++p;
  scan.int_digits = static_cast<std::size_t>(p - body);
  if (*body == '0' && scan.int_digits > 1) {
    return refuse(scan, text, p, end, NumberError::LeadingZeros);
  }
  scan.mantissa = mantissa;
  if (!number_byte(p, end)) {
    scan.kind = scan.int_digits <= kMaxMantissaDigits ? NumberKind::Integer : NumberKind::BigInteger;
    scan.length = static_cast<std::size_t>(p - text);
    return scan;
  }
  scan.truncated = p != held_end;
  if (*p == '.') {
    const char* fraction = ++p;
    if (!number_byte(p, end)) return refuse(scan, text, p, end, NumberError::PointWithoutDigits);
    const std::ptrdiff_t room = static_cast<std::ptrdiff_t>(kMaxMantissaDigits) - (held_end - body);
    limit = end - p > room ? p + room : end;
    while (p < limit && is_digit(*p)) mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p++ - '0');
    scan.exponent = -(p - fraction);
    const char* folded = p;
    while (p < end && is_digit(*p)) ++p;
    if (p != folded) scan.truncated = true;
    scan.mantissa = mantissa;
    if (p == fraction) return refuse(scan, text, p, end, NumberError::PointWithoutDigits);
    if (p < end && (*p == 'e' || *p == 'E')) return read_exponent(scan, text, p, end);
    if (number_byte(p, end)) return refuse(scan, text, p, end, NumberError::Invalid);
    scan.kind = NumberKind::Decimal;
    scan.length = static_cast<std::size_t>(p - text);
    return scan;
  }
  if (*p == 'e' || *p == 'E') return read_exponent(scan, text, p, end);
  return refuse(scan, text, p, end, NumberError::Invalid);
}

}  // namespace

NumberScan scan_number(const char* text, const char* end) noexcept {
  return scan_token(text, end);
}

const char* number_message(NumberError error) noexcept {
  switch (error) {
    case NumberError::None:
      return nullptr;
    case NumberError::Empty:
      return parser_texts::kEmptyNumber;
    case NumberError::Invalid:
      return parser_texts::kInvalidNumber;
    case NumberError::LeadingZeros:
      return parser_texts::kLeadingZeros;
    case NumberError::PointWithoutDigits:
      return parser_texts::kPointWithoutDigits;
    case NumberError::Unconvertible:
      return parser_texts::kInvalidFloat;
  }
  return parser_texts::kInvalidNumber;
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

namespace {

// An int from ASCII decimal digits (no sign) through the interpreter's own parser.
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

}  // namespace

namespace {

[[gnu::always_inline]] inline PyObject* make_object(const NumberScan& scan, const char* text,
                                                    const char*& error) noexcept {
  switch (scan.kind) {
    case NumberKind::Integer: {
      const std::uint64_t value = scan.mantissa;
      PyObject* obj;
      if (scan.negative) {
        if (value > (std::uint64_t{1} << 63)) return parse_big_int(text + 1, scan.int_digits, true, error);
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
    case NumberKind::BigInteger:
      return parse_big_int(text + (scan.negative ? 1 : 0), scan.int_digits, scan.negative, error);
    case NumberKind::Infinity:
      return make_float(scan.negative ? -HUGE_VAL : HUGE_VAL, error);
    case NumberKind::NaN:
      return make_float(scan.negative ? -std::numeric_limits<double>::quiet_NaN()
                                      : std::numeric_limits<double>::quiet_NaN(),
                        error);
    case NumberKind::Decimal:
      break;
  }
  double value;
  // Clinger's fast path: both factors exact, so the one rounding of the product or quotient is
  // the correct rounding of the decimal number.
  if (!scan.truncated && scan.mantissa <= (std::uint64_t{1} << 53) && scan.exponent >= -22 &&
      scan.exponent <= 22) {
    value = static_cast<double>(scan.mantissa);
    value = scan.exponent < 0 ? value / kExactPowersOf10[-scan.exponent]
                              : value * kExactPowersOf10[scan.exponent];
    if (scan.negative) value = -value;
  } else if (!decimal_to_double(text, scan.length, value)) {
    error = parser_texts::kInvalidFloat;
    return nullptr;
  }
  return make_float(value, error);
}

}  // namespace

PyObject* make_number(const NumberScan& scan, const char* text, const char*& error) noexcept {
  return make_object(scan, text, error);
}

PyObject* read_number(const char* text, const char* end, NumberScan& scan,
                      const char*& error) noexcept {
  scan = scan_token(text, end);
  if (scan.error != NumberError::None) [[unlikely]] return nullptr;
  return make_object(scan, text, error);
}

}  // namespace virn
