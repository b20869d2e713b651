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
constexpr std::size_t kScratch = 48;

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

// The digits of v < 10^17, right-aligned at scratch + 24; returns where the first of k starts.
char* put_significand(char* scratch, std::uint64_t v, int k) {
  const std::uint64_t high = v / 100000000;
  put_8_digits(scratch + 16, static_cast<std::uint32_t>(v % 100000000));
  put_8_digits(scratch + 8, static_cast<std::uint32_t>(high % 100000000));
  scratch[7] = static_cast<char>('0' + high / 100000000);
  return scratch + 24 - k;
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
  if (high < kEight) {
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
  // Digits go to a scratch area with room to spare, so that the common layouts copy fixed
  // 16-byte blocks (one vector move each) instead of runs of varying length.
  char scratch[kScratch];
  const int k = digit_count(shortest.significand);
  const char* digits = put_significand(scratch, shortest.significand, k);
  const int n = k + shortest.exponent;  // the value is 0.d1...dk x 10^n
  const int e = shortest.exponent;      // the value is d1...dk x 10^e

  if (e >= 0 && n <= 16) {
    std::memcpy(dst, digits, 16);
    dst += k;
    std::memset(dst, '0', static_cast<std::size_t>(e));
    dst += e;
    std::memcpy(dst, ".0", 2);
    dst += 2;
  } else if (n > 0 && n <= 16) {
    std::memcpy(dst, digits, 16);
    dst[n] = '.';
    std::memcpy(dst + n + 1, digits + n, 16);
    dst += k + 1;
  } else if (n > -5 && n <= 0) {
    std::memcpy(dst, "0.", 2);
    dst += 2;
    std::memset(dst, '0', static_cast<std::size_t>(-n));
    dst += -n;
    std::memcpy(dst, digits, static_cast<std::size_t>(k));
    dst += k;
  } else {
    *dst++ = digits[0];
    if (k > 1) {
      *dst++ = '.';
      std::memcpy(dst, digits + 1, static_cast<std::size_t>(k - 1));
      dst += k - 1;
    }
    *dst++ = 'e';
    dst = std::to_chars(dst, dst + 8, n - 1).ptr;
  }
  out.set_cursor(dst);
  return true;
}

}  // namespace virn
