// Integers of any size and floats in their shortest round-trip form.
#include <charconv>
#include <cmath>
#include <cstring>

#include "serializer/shortest_double.hpp"
#include "serializer/texts.hpp"
#include "serializer/writer.hpp"

namespace virn {

namespace {

// The longest float text, -2.2250738585072014e-308, has 24 bytes; the longest 64-bit integer 20.
// The float layouts write in 16-byte blocks past the text's end, hence the margin.
constexpr std::size_t kNumberRoom = 48;

constexpr std::uint64_t kPowersOf10[] = {1ull,
                                         10ull,
                                         100ull,
                                         1000ull,
                                         10000ull,
                                         100000ull,
                                         1000000ull,
                                         10000000ull,
                                         100000000ull,
                                         1000000000ull,
                                         10000000000ull,
                                         100000000000ull,
                                         1000000000000ull,
                                         10000000000000ull,
                                         100000000000000ull,
                                         1000000000000000ull,
                                         10000000000000000ull,
                                         100000000000000000ull,
                                         1000000000000000000ull,
                                         10000000000000000000ull};

// Decimal digits of a non-zero value (1 to 20).
int digit_count(std::uint64_t v) {
  const int bits = 63 - __builtin_clzll(v);
  const int guess = (bits * 1233) >> 12;  // floor(bits * log10 2)
  return guess + (guess + 1 < 20 && v >= kPowersOf10[guess + 1] ? 2 : 1);
}

// The eight digits of x < 10^8, zero-padded, by splitting it in halves, quarters and single
// digits within one 64-bit word (no division, no loop), then turning the lanes into text.
std::uint64_t digits_word(std::uint32_t x) {
  const std::uint64_t y = x;
  // Lanes of 32 bits: abcd in the high one, efgh in the low one.
  const std::uint64_t abcd_efgh = y + ((1ull << 32) - 10000) * ((y * 109951163) >> 40);
  // Lanes of 16 bits: ab, cd, ef, gh.
  const std::uint64_t ab_cd_ef_gh =
      abcd_efgh +
      ((1ull << 16) - 100) * (((abcd_efgh * 10486) >> 20) & ((0x7Full << 32) | 0x7Full));
  // Lanes of 8 bits, lowest lane holding the last digit.
  const std::uint64_t a_to_h =
      ab_cd_ef_gh + ((1ull << 8) - 10) * (((ab_cd_ef_gh * 103) >> 10) & 0x000F000F000F000Full);
  return __builtin_bswap64(a_to_h) | 0x3030303030303030ull;
}

void put_8_digits(char* dst, std::uint32_t x) {
  const std::uint64_t text = digits_word(x);
  std::memcpy(dst, &text, 8);
}

// The m digits of x (1 <= m <= 8 digits, no leading zero): the padded word with its leading zeros
// shifted out; the 8-byte store spills zeros past the digits, which later text overwrites.
char* put_leading(char* dst, std::uint32_t x, int m) {
  const std::uint64_t text = digits_word(x) >> (8 * (8 - m));
  std::memcpy(dst, &text, 8);
  return dst + m;
}

__extension__ typedef unsigned __int128 Uint128;

// The k digits of a significand (k <= 17) as text in three words, first digit in the lowest byte
// of `a`. Kept in registers: storing digits to a scratch area and reading them back at an
// unaligned offset stalls the store-to-load forwarding of every float.
struct DigitWords {
  std::uint64_t a, b, c;
};

DigitWords digit_words(std::uint64_t v, int k) {
  constexpr std::uint64_t kEight = 100000000;
  const std::uint64_t high = v / kEight;
  const std::uint64_t lo = digits_word(static_cast<std::uint32_t>(v % kEight));
  if (k <= 8) return {lo >> (8 * (8 - k)), 0, 0};
  const std::uint64_t mid = digits_word(static_cast<std::uint32_t>(high % kEight));
  if (k <= 16) {
    const int z = 8 * (16 - k);  // bits of leading zeros to drop
    if (z == 0) return {mid, lo, 0};
    return {(mid >> z) | (lo << (64 - z)), lo >> z, 0};
  }
  const std::uint64_t top = '0' + high / kEight;
  return {top | (mid << 8), (mid >> 56) | (lo << 8), lo >> 56};
}

void store_word(char* dst, std::uint64_t word) {
  std::memcpy(dst, &word, 8);
}

// The k digits at dst; whole-word stores may spill up to 24 bytes, which later text overwrites.
char* put_digit_words(char* dst, const DigitWords& d, int k) {
  store_word(dst, d.a);
  store_word(dst + 8, d.b);
  if (k > 16) store_word(dst + 16, d.c);
  return dst + k;
}

// The word of eight digits with a '.' after its first m/8 (m = 0, 8, ... 56): the digits
// before it stay, those after it move up a byte, and the last one drops out of the word.
std::uint64_t splice_point(std::uint64_t word, unsigned m) {
  const std::uint64_t after = (~0ull << m) << 8;
  return (word & ~(~0ull << m)) | std::uint64_t{'.'} << m | ((word << 8) & after);
}

// The k digits with a '.' after the first n (1 <= n <= 15, n < k), in 64-bit words: the point
// goes into the word that holds digit n, the words after it move up a byte.
char* put_digit_words_with_point(char* dst, const DigitWords& d, int k, int n) {
  std::uint64_t first = d.a;
  std::uint64_t second = d.b;
  if (n < 8) {
    first = splice_point(d.a, 8 * static_cast<unsigned>(n));
    second = (d.a >> 56) | (d.b << 8);
  } else {
    second = splice_point(d.b, 8 * static_cast<unsigned>(n - 8));
  }
  store_word(dst, first);
  store_word(dst + 8, second);
  if (k >= 16) store_word(dst + 16, (d.b >> 56) | (d.c << 8));
  return dst + k + 1;
}

bool write_unsigned(Writer& w, unsigned long long magnitude, bool negative) {
  if (!w.out.reserve(kNumberRoom)) return w.fail_memory();
  if (negative) w.out.put('-');
  put_decimal(w.out, magnitude);
  return true;
}

// Beyond both 64-bit ranges: the decimal text of int itself, never a subclass's __str__ or
// __repr__, so the output is always a number.
bool write_big_int(Writer& w, PyObject* number) {
  static const auto int_repr = reinterpret_cast<reprfunc>(PyType_GetSlot(&PyLong_Type, Py_tp_repr));
  OwnedRef text = OwnedRef::steal(int_repr(number));
  if (!text) return w.fail_fetched();
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(text.get(), &size);
  if (utf8 == nullptr) return w.fail_fetched();
  if (!w.out.append(utf8, static_cast<std::size_t>(size))) return w.fail_memory();
  return true;
}

}  // namespace

void put_decimal(OutputBuffer& out, unsigned long long value) noexcept {
  char* dst = out.cursor();
  if (value < 10) {
    *dst = static_cast<char>('0' + value);
    out.set_cursor(dst + 1);
    return;
  }
  constexpr std::uint64_t kEight = 100000000;
  if (value < kEight) {
    const auto x = static_cast<std::uint32_t>(value);
    out.set_cursor(put_leading(dst, x, digit_count(x)));
    return;
  }
  const std::uint64_t high = value / kEight;
  const auto low = static_cast<std::uint32_t>(value % kEight);
  if (high < 10) {  // nine digits: identifiers and timestamps are often this long
    *dst++ = static_cast<char>('0' + high);
  } else if (high < kEight) {
    dst = put_leading(dst, static_cast<std::uint32_t>(high), digit_count(high));
  } else {
    const auto top = static_cast<std::uint32_t>(high / kEight);  // at most 1844
    dst = put_leading(dst, top, digit_count(top));
    put_8_digits(dst, static_cast<std::uint32_t>(high % kEight));
    dst += 8;
  }
  put_8_digits(dst, low);
  out.set_cursor(dst + 8);
}

bool write_int(Writer& w, PyObject* number) {
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(number, &overflow);
  if (overflow == 0) {
    if (value == -1 && PyErr_Occurred() != nullptr) return w.fail_fetched();
    const bool negative = value < 0;
    const auto magnitude = negative ? 0ull - static_cast<unsigned long long>(value)
                                    : static_cast<unsigned long long>(value);
    return write_unsigned(w, magnitude, negative);
  }
  if (overflow > 0) {
    const unsigned long long big = PyLong_AsUnsignedLongLong(number);
    if (big != static_cast<unsigned long long>(-1) || PyErr_Occurred() == nullptr) {
      return write_unsigned(w, big, false);
    }
    PyErr_Clear();
  }
  return write_big_int(w, number);
}

bool write_float(Writer& w, PyObject* number) {
  const double value = PyFloat_AsDouble(number);
  if (value == -1.0 && PyErr_Occurred() != nullptr) {
    PyErr_Clear();
    return w.fail_described(PyExc_ValueError, texts::kBadFloat);
  }
  if (!write_double(w.out, value)) return w.fail_memory();
  return true;
}

bool write_double(OutputBuffer& out, double value) noexcept {
  if (!out.reserve(kNumberRoom)) return false;
  char* dst = out.cursor();
  if (std::isnan(value)) {
    std::memcpy(dst, "NaN", 3);
    out.set_cursor(dst + 3);
    return true;
  }
  if (std::signbit(value)) {
    *dst++ = '-';
    value = -value;
  }
  if (std::isinf(value)) {
    std::memcpy(dst, "Infinity", 8);
    out.set_cursor(dst + 8);
    return true;
  }
  if (value == 0.0) {
    std::memcpy(dst, "0.0", 3);
    out.set_cursor(dst + 3);
    return true;
  }
  const Decimal shortest = shortest_decimal(value);
  const int k = digit_count(shortest.significand);
  const DigitWords digits = digit_words(shortest.significand, k);
  const int n = k + shortest.exponent;  // the value is 0.d1...dk x 10^n
  const int e = shortest.exponent;      // the value is d1...dk x 10^e

  if (e >= 0 && n <= 16) {
    dst = put_digit_words(dst, digits, k);
    std::memset(dst, '0', static_cast<std::size_t>(e));
    dst += e;
    std::memcpy(dst, ".0", 2);
    dst += 2;
  } else if (n > 0 && n <= 15) {
    dst = put_digit_words_with_point(dst, digits, k, n);
  } else if (n == 16) {  // 17 digits, one of them after the point
    dst = put_digit_words(dst, digits, 16);
    *dst++ = '.';
    *dst++ = static_cast<char>(digits.c);
  } else if (n > -5 && n <= 0) {
    std::memcpy(dst, "0.0000", 6);
    dst = put_digit_words(dst + 2 - n, digits, k);
  } else {
    dst = k > 1 ? put_digit_words_with_point(dst, digits, k, 1) : put_digit_words(dst, digits, 1);
    *dst++ = 'e';
    dst = std::to_chars(dst, dst + 8, n - 1).ptr;
  }
  out.set_cursor(dst);
  return true;
}

}  // namespace virn
