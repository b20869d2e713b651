// Integers of any size and floats in their shortest round-trip form.
#include <emmintrin.h>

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
// (no division, no loop).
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

// A significand as exactly 17 digits of text, zeros appended: the first digit alone, the other
// 16 in one vector. Every value takes the same steps whatever its length: coordinates have 15,
// 16 or 17 digits at random, and branches on the length mispredict.
struct DigitText {
  char first;
  __m128i rest;  // digits 2 to 17 as characters
  int k;         // the digits that count: without the appended or trailing zeros
};

// The 16 digits of two values below 10^8, zero-padded, `high`'s first, as byte values 0-9. Both
// values go through one vector at once in SSE2, which every x86-64 processor has: the eight
// multiplications of the scalar lanes method become four here, and its long chain of dependent
// steps two short ones. Each value is split into 4-digit halves (q = x / 10^4 by a multiply-shift),
// each half is copied into four 16-bit lanes, which divide it by 1000, 100, 10 and 1 at once
// (multiply-high by scaled reciprocals, exact below 10^4), and one lane minus ten times its left
// neighbour leaves one digit per lane.
__m128i sixteen_digits(std::uint32_t high, std::uint32_t low) {
  const __m128i x = _mm_set_epi64x(low, high);
  const __m128i q = _mm_srli_epi64(_mm_mul_epu32(x, _mm_set1_epi64x(0xD1B71759)), 45);
  const __m128i r = _mm_sub_epi32(x, _mm_mul_epu32(q, _mm_set1_epi64x(10000)));
  // 32-bit lanes: high / 10^4, high % 10^4, low / 10^4, low % 10^4, each times 4 for the scale
  // of the reciprocals below.
  const __m128i halves = _mm_slli_epi32(_mm_or_si128(q, _mm_slli_epi64(r, 32)), 2);
  // Each half in four 16-bit lanes: high's halves in one vector, low's in the other.
  const __m128i pairs = _mm_shufflehi_epi16(_mm_shufflelo_epi16(halves, _MM_SHUFFLE(2, 2, 0, 0)),
                                            _MM_SHUFFLE(2, 2, 0, 0));
  const auto digits_of = [](__m128i four) {
    // abcd / 1000, / 100, / 10, / 1: a, ab, abc, abcd (the two steps as one exact scale each).
    const __m128i scaled = _mm_mulhi_epu16(
        _mm_mulhi_epu16(four, _mm_set_epi16(-32768, 13108, 5243, 8389, -32768, 13108, 5243, 8389)),
        _mm_set_epi16(-32768, 1 << 13, 1 << 11, 1 << 7, -32768, 1 << 13, 1 << 11, 1 << 7));
    // Less ten times the lane before (none for the first of each half): one digit a lane.
    return _mm_sub_epi16(scaled, _mm_slli_epi64(_mm_mullo_epi16(scaled, _mm_set1_epi16(10)), 16));
  };
  return _mm_packus_epi16(digits_of(_mm_unpacklo_epi32(pairs, pairs)),
                          digits_of(_mm_unpackhi_epi32(pairs, pairs)));
}

// The digits that count among the 17 when the significand ends in a zero: those before the
// trailing zeros (the first digit is never zero). Out of line: as a call it stays a branch, so
// that the common significand, which ends in a non-zero digit, does not wait for the digits to
// know where its text ends.
[[gnu::noinline]] int digits_before_zeros(__m128i rest) {
  const auto nonzero =
      static_cast<unsigned>(~_mm_movemask_epi8(_mm_cmpeq_epi8(rest, _mm_set1_epi8('0')))) & 0xFFFF;
  return nonzero != 0 ? 33 - __builtin_clz(nonzero) : 1;
}

// A significand scaled to exactly 17 digits, and its own digit count. The bit length guesses the
// count to within one (g + 1 or g + 2 digits); both scalings are made at once and the product
// that stays below 10^17 is taken, so that the count's compare is not on the way to the digits.
struct Scaled {
  std::uint64_t v;
  int digits;
};

struct ScaleByBits {
  std::uint64_t up[57];    // 10^(16 - g): 17 digits for g + 1
  std::uint64_t down[57];  // 10^(15 - g): 17 digits for g + 2 (unused where g = 16)
  std::uint8_t guess[57];  // g = floor((bits - 1) log10 2)
};

constexpr ScaleByBits make_scale_by_bits() {
  ScaleByBits t{};
  for (int b = 0; b < 57; ++b) {  // a significand below 10^17 has at most 57 bits
    const int g = (b * 1233) >> 12;
    t.guess[b] = static_cast<std::uint8_t>(g);
    t.up[b] = kPowersOf10[16 - g];
    t.down[b] = g < 16 ? kPowersOf10[15 - g] : 0;
  }
  return t;
}
constexpr ScaleByBits kScaleByBits = make_scale_by_bits();

Scaled scale_to_17(std::uint64_t significand) {
  const int b = 63 - __builtin_clzll(significand);
  const std::uint64_t up = significand * kScaleByBits.up[b];
  const std::uint64_t down = significand * kScaleByBits.down[b];
  const bool longer = up >= kPowersOf10[17];
  return {longer ? down : up, kScaleByBits.guess[b] + 1 + longer};
}

DigitText digit_text(std::uint64_t v, int digits) {
  constexpr std::uint64_t kEight = 100000000;
  const auto nine = static_cast<std::uint32_t>(v / kEight);
  const auto low = static_cast<std::uint32_t>(v % kEight);
  const std::uint32_t top = nine / kEight;  // 1 to 9
  const __m128i rest = _mm_or_si128(sixteen_digits(nine % kEight, low), _mm_set1_epi8('0'));
  return {static_cast<char>('0' + top), rest, digits};
}

// Bytes 0xFF then 0x00, and a '.' among zeros: a load at an offset gives the masks of the first
// m lanes and of lane m.
alignas(64) constexpr unsigned char kLeadMask[32] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
alignas(64) constexpr char kPointAt16[32] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, '.'};

__m128i load_at(const void* table, int offset) {
  return _mm_loadu_si128(
      reinterpret_cast<const __m128i*>(static_cast<const unsigned char*>(table) + offset));
}

// The 17 digits with a '.' after the first n (1 <= n <= 16): digits 2 to n stay, those after
// move up a byte for the point, and the last one, pushed out of the vector, is stored alone.
// 18 bytes are written.
void put_digits_with_point(char* dst, const DigitText& t, int n) {
  const __m128i keep = load_at(kLeadMask, 16 - (n - 1));  // lanes before the point's
  const __m128i point = load_at(kPointAt16, 16 - (n - 1));
  const __m128i keep_or_point = _mm_or_si128(keep, _mm_cmpeq_epi8(point, _mm_set1_epi8('.')));
  const __m128i moved = _mm_slli_si128(t.rest, 1);
  const __m128i text = _mm_or_si128(_mm_or_si128(_mm_and_si128(keep, t.rest), point),
                                    _mm_andnot_si128(keep_or_point, moved));
  dst[0] = t.first;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 1), text);
  dst[17] = static_cast<char>(_mm_extract_epi16(t.rest, 7) >> 8);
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

void put_16_digits(char* dst, std::uint32_t high, std::uint32_t low) noexcept {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst),
                   _mm_or_si128(sixteen_digits(high, low), _mm_set1_epi8('0')));
}

void put_16_digits_scalar(char* dst, std::uint32_t high, std::uint32_t low) noexcept {
  put_8_digits(dst, high);
  put_8_digits(dst + 8, low);
}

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
  const Scaled scaled = scale_to_17(shortest.significand);
  const int n = scaled.digits + shortest.exponent;  // the value is 0.d1d2... x 10^n
  DigitText t = digit_text(scaled.v, scaled.digits);
  if (shortest.significand % 10 == 0) t.k = digits_before_zeros(t.rest);
  if (n > 0 && n <= 16) {
    // The point after digit n. The appended zeros make a whole value's "00.0" of its own: up to
    // the point they are the value's zeros, and one follows it when no significant digit does.
    put_digits_with_point(dst, t, n);
    return dst + (t.k > n ? t.k : n + 1) + 1;
  }
  if (n > -5 && n <= 0) {
    std::memcpy(dst, "0.0000", 6);
    dst += 2 - n;
    dst[0] = t.first;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 1), t.rest);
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
