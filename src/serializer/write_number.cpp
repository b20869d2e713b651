// Integers of any size and floats in their shortest round-trip form.
#include <cmath>
#include <cstring>

#include "serializer/shortest_double.hpp"
#include "serializer/texts.hpp"
#include "serializer/writer.hpp"

namespace virn {

namespace {

// The longest 64-bit integer has 20 bytes, and its 8-byte stores reach past it.
constexpr std::size_t kNumberRoom = 48;
static_assert(kNumberRoom >= kDoubleRoom);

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

// The eight digits of x < 10^8, zero-padded, as values 0-9 in the bytes of one word, the last
// digit in the lowest byte: x is split in halves, quarters and single digits within the word
// (no division, no loop). A zero digit is a zero byte, so trailing zeros are counted by ctz.
std::uint64_t digit_lanes(std::uint32_t x) {
  const std::uint64_t y = x;
  // Lanes of 32 bits: abcd in the high one, efgh in the low one.
  const std::uint64_t abcd_efgh = y + ((1ull << 32) - 10000) * ((y * 109951163) >> 40);
  // Lanes of 16 bits: ab, cd, ef, gh.
  const std::uint64_t ab_cd_ef_gh =
      abcd_efgh +
      ((1ull << 16) - 100) * (((abcd_efgh * 10486) >> 20) & ((0x7Full << 32) | 0x7Full));
  // Lanes of 8 bits.
  return ab_cd_ef_gh + ((1ull << 8) - 10) * (((ab_cd_ef_gh * 103) >> 10) & 0x000F000F000F000Full);
}

// The lanes as text, first digit in the lowest byte.
std::uint64_t lanes_text(std::uint64_t lanes) {
  return __builtin_bswap64(lanes) | 0x3030303030303030ull;
}

std::uint64_t digits_word(std::uint32_t x) {
  return lanes_text(digit_lanes(x));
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

void store_word(char* dst, std::uint64_t word) {
  std::memcpy(dst, &word, 8);
}

// A significand as exactly 17 digits of text, zeros appended, in three words (first digit in the
// lowest byte of `a`), and how many of them count (k: without the appended or trailing zeros).
// Every value takes the same steps whatever its length: coordinates have 15, 16 or 17 digits at
// random, and branches on the length mispredict.
struct DigitText {
  std::uint64_t a, b, c;
  int k;
  std::uint64_t high_lanes, low_lanes;
};

// The digits that count among the 17 when the significand ends in a zero: those before the
// trailing zeros of its lanes (the first digit is never zero). Out of line: as a call it stays a
// branch, so that the common significand, which ends in a non-zero digit, does not wait for the
// digits to know where its text ends.
[[gnu::noinline]] int digits_before_zeros(std::uint64_t high_lanes, std::uint64_t low_lanes) {
  if (low_lanes != 0) return 17 - (__builtin_ctzll(low_lanes) >> 3);
  if (high_lanes != 0) return 9 - (__builtin_ctzll(high_lanes) >> 3);
  return 1;
}

DigitText digit_text(std::uint64_t significand, int digits) {
  constexpr std::uint64_t kEight = 100000000;
  const std::uint64_t v = significand * kPowersOf10[17 - digits];  // 17 digits
  // Split at eight digits first: the low lanes, the longer chain, start one division earlier.
  const auto nine = static_cast<std::uint32_t>(v / kEight);
  const std::uint64_t low = digit_lanes(static_cast<std::uint32_t>(v % kEight));
  const std::uint32_t top = nine / kEight;  // 1 to 9
  const std::uint64_t high = digit_lanes(nine % kEight);
  const std::uint64_t high_text = lanes_text(high);
  const std::uint64_t low_text = lanes_text(low);
  return {('0' + top) | (high_text << 8),
          (high_text >> 56) | (low_text << 8),
          low_text >> 56,
          digits,
          high,
          low};
}

// The word of eight characters with a '.' after its first m/8 (m = 0, 8, ... 56): the characters
// before it stay, those after it move up a byte, and the last one drops out of the word.
std::uint64_t splice_point(std::uint64_t word, unsigned m) {
  const std::uint64_t after = (~0ull << m) << 8;
  return (word & ~(~0ull << m)) | std::uint64_t{'.'} << m | ((word << 8) & after);
}

// The 17 digits with a '.' after the first n (1 <= n <= 16), as three whole-word stores: the point
// goes into the word that holds digit n, the words after it move up a byte. 24 bytes are written.
void put_digits_with_point(char* dst, const DigitText& t, int n) {
  const int word = n >> 3;
  const auto m = static_cast<unsigned>(8 * (n & 7));
  const std::uint64_t spliced = splice_point(word == 0 ? t.a : word == 1 ? t.b : t.c, m);
  const std::uint64_t a_moved = (t.a >> 56) | (t.b << 8);
  const std::uint64_t b_moved = (t.b >> 56) | (t.c << 8);
  store_word(dst, word == 0 ? spliced : t.a);
  store_word(dst + 8, word == 0 ? a_moved : word == 1 ? spliced : t.b);
  store_word(dst + 16, word == 2 ? spliced : b_moved);
}

// The decimal exponent of the exponent form, -324 to 308, without '+' or leading zeros.
char* put_exponent(char* dst, int exponent) {
  *dst = '-';
  dst += exponent < 0;
  auto magnitude = static_cast<std::uint32_t>(exponent < 0 ? -exponent : exponent);
  if (magnitude >= 100) {
    *dst++ = static_cast<char>('0' + magnitude / 100);
    magnitude %= 100;
    *dst++ = static_cast<char>('0' + magnitude / 10);
  } else if (magnitude >= 10) {
    *dst++ = static_cast<char>('0' + magnitude / 10);
  }
  *dst++ = static_cast<char>('0' + magnitude % 10);
  return dst;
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

char* put_double(char* dst, double value) noexcept {
  if (std::isnan(value)) {
    std::memcpy(dst, "NaN", 3);
    return dst + 3;
  }
  if (std::signbit(value)) {
    *dst++ = '-';
    value = -value;
  }
  if (std::isinf(value)) {
    std::memcpy(dst, "Infinity", 8);
    return dst + 8;
  }
  if (value == 0.0) {
    std::memcpy(dst, "0.0", 3);
    return dst + 3;
  }
  const Decimal shortest = shortest_decimal(value);
  const int digits = digit_count(shortest.significand);
  const int n = digits + shortest.exponent;  // the value is 0.d1d2... x 10^n
  DigitText t = digit_text(shortest.significand, digits);
  if (shortest.significand % 10 == 0) t.k = digits_before_zeros(t.high_lanes, t.low_lanes);
  if (n > 0 && n <= 16) {
    // The point after digit n. The appended zeros make a whole value's "00.0" of its own: up to
    // the point they are the value's zeros, and one follows it when no significant digit does.
    put_digits_with_point(dst, t, n);
    return dst + (t.k > n ? t.k : n + 1) + 1;
  }
  if (n > -5 && n <= 0) {
    std::memcpy(dst, "0.0000", 6);
    dst += 2 - n;
    store_word(dst, t.a);
    store_word(dst + 8, t.b);
    store_word(dst + 16, t.c);
    return dst + t.k;
  }
  // d.ddd, or d alone, with its exponent.
  put_digits_with_point(dst, t, 1);
  dst += t.k > 1 ? t.k + 1 : 1;
  *dst++ = 'e';
  return put_exponent(dst, n - 1);
}

bool write_double(OutputBuffer& out, double value) noexcept {
  if (!out.reserve(kNumberRoom)) return false;
  out.set_cursor(put_double(out.cursor(), value));
  return true;
}

}  // namespace virn
