// Shortest round-trip digits by the Schubfach method (R. Giulietti, "The Schubfach way to render
// doubles", 2020; the form used by the JDK since 19). Written here rather than taken from
// std::to_chars: libstdc++'s shortest formatting costs about 40 ns per value on the serving
// machines, which alone exceeds the budget for float-heavy documents; this computes the same
// digits with three 128-bit products per value and no allocation. Native tests compare it with
// std::to_chars on millions of bit patterns.
#include "serializer/shortest_double.hpp"

#include <charconv>
#include <cstring>

#include "serializer/pow10_table.hpp"

namespace virn {

namespace {

constexpr int kQMin = -1074;
constexpr std::uint64_t kCMin = 1ull << 52;
constexpr std::uint64_t kTMask = kCMin - 1;
constexpr int kPrecision = 53;
constexpr std::uint64_t kMask63 = (1ull << 63) - 1;

// floor(q log10 2), floor(q log10 (3/4) ) and floor(e log2 10), exact over the ranges used.
inline int flog10pow2(int q) {
  return static_cast<int>((q * 661971961083ll) >> 41);
}
inline int flog10_three_quarters_pow2(int q) {
  return static_cast<int>((q * 661971961083ll - 274743187321ll) >> 41);
}
inline int flog2pow10(int e) {
  return static_cast<int>((e * 913124641741ll) >> 38);
}

__extension__ typedef unsigned __int128 Uint128;

inline std::uint64_t multiply_high(std::uint64_t a, std::uint64_t b) {
  return static_cast<std::uint64_t>((static_cast<Uint128>(a) * b) >> 64);
}

// Rounds g * cp / 2^127 to odd: the low bit records whether anything was cut off.
inline std::uint64_t round_to_odd(std::uint64_t g1, std::uint64_t g0, std::uint64_t cp) {
  const std::uint64_t x1 = multiply_high(g0, cp);
  const std::uint64_t y0 = g1 * cp;
  const std::uint64_t y1 = multiply_high(g1, cp);
  const std::uint64_t z = (y0 >> 1) + x1;
  const std::uint64_t vbp = y1 + (z >> 63);
  return vbp | (((z & kMask63) + kMask63) >> 63);
}

Decimal to_decimal(int q, std::uint64_t c, int dk) {
  const std::uint64_t out = c & 1;
  const std::uint64_t cb = c << 2;
  const std::uint64_t cbr = cb + 2;
  std::uint64_t cbl;
  int k;
  if (c != kCMin || q == kQMin) {
    cbl = cb - 2;
    k = flog10pow2(q);
  } else {
    cbl = cb - 1;
    k = flog10_three_quarters_pow2(q);
  }
  const int h = q + flog2pow10(-k) + 2;
  const std::uint64_t* g = kPow10Table[k - kPow10MinK];
  const std::uint64_t vb = round_to_odd(g[0], g[1], cb << h);
  const std::uint64_t vbl = round_to_odd(g[0], g[1], cbl << h);
  const std::uint64_t vbr = round_to_odd(g[0], g[1], cbr << h);

  const std::uint64_t s = vb >> 2;
  if (s >= 100) {
    // s' = floor(s / 10); try the candidates one digit shorter first.
    const std::uint64_t sp10 = 10 * multiply_high(s, 115292150460684698ull << 4);
    const std::uint64_t tp10 = sp10 + 10;
    const bool upin = vbl + out <= sp10 << 2;
    const bool wpin = (tp10 << 2) + out <= vbr;
    if (upin != wpin) return {upin ? sp10 : tp10, k + dk};
  }
  const std::uint64_t t = s + 1;
  const bool uin = vbl + out <= s << 2;
  const bool win = (t << 2) + out <= vbr;
  if (uin != win) return {uin ? s : t, k + dk};
  // Both lie in the rounding interval: the nearer one, ties to even.
  const auto cmp = static_cast<std::int64_t>(vb - ((s + t) << 1));
  return {cmp < 0 || (cmp == 0 && (s & 1) == 0) ? s : t, k + dk};
}

// Short decimals come out of the digit search padded to 16 or 17 digits (56.78 as
// 5678000000000000e-14): the zeros go in halving steps rather than one division at a time.
Decimal strip_zeros(Decimal d) {
  if (d.significand % 10 != 0) return d;  // the usual case for full-length digits
  while (d.significand % 100000000 == 0) {
    d.significand /= 100000000;
    d.exponent += 8;
  }
  if (d.significand % 10000 == 0) {
    d.significand /= 10000;
    d.exponent += 4;
  }
  if (d.significand % 100 == 0) {
    d.significand /= 100;
    d.exponent += 2;
  }
  if (d.significand % 10 == 0) {
    d.significand /= 10;
    d.exponent += 1;
  }
  return d;
}

Decimal subnormal_decimal(double value) {
  char text[32];
  const char* end =
      std::to_chars(text, text + sizeof text, value, std::chars_format::scientific).ptr;
  Decimal d{0, 0};
  int digits = 0;
  const char* p = text;
  for (; *p != 'e'; ++p) {
    if (*p == '.') continue;
    d.significand = d.significand * 10 + static_cast<std::uint64_t>(*p - '0');
    ++digits;
  }
  int exponent = 0;
  std::from_chars(p + 1 + (p[1] == '+'), end, exponent);
  d.exponent = exponent - (digits - 1);
  return strip_zeros(d);
}

constexpr double kExactPowersOf10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                       1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Values that data usually holds (56.78, 0.0305, 1234.5) have a form of at most 15 significant
// digits, which two correctly rounded operations find and prove: scaled by 10^j so that at most
// 15 digits stand before the point, the value lies within 0.23 of at most one integer D, and
// D / 10^j == value (division of exact operands, correctly rounded) proves that D x 10^-j reads
// back as the value. That D, without its trailing zeros, is then the shortest form: any shorter
// form scaled to 10^j would be an integer within the same distance, hence D itself. Values that
// need 16 or 17 digits fail the test and take the general path.
bool short_decimal(double value, int binary_exponent, Decimal& out) {
  // floor(log10 value) is this estimate or one more.
  const int estimate = (binary_exponent * 78913) >> 18;  // floor(e * log10 2)
  const int j = 13 - estimate;                           // value x 10^j below 10^15 in either case
  if (j < 0 || j > 22) return false;
  const double scaled = value * kExactPowersOf10[j];
  constexpr double kTwo52 = 4503599627370496.0;
  const double nearest = (scaled + kTwo52) - kTwo52;  // round to nearest, as the FPU does
  const double distance = scaled - nearest;
  if (distance > 0.25 || distance < -0.25) return false;
  if (nearest / kExactPowersOf10[j] != value) return false;
  out = {static_cast<std::uint64_t>(nearest), -j};
  return out.significand != 0;
}

}  // namespace

Decimal shortest_decimal(double value) noexcept {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const std::uint64_t t = bits & kTMask;
  const int bq = static_cast<int>((bits >> 52) & 0x7FF);
  if (bq != 0) {
    const int mq = -kQMin + 1 - bq;
    const std::uint64_t c = kCMin | t;
    // Whole values below 2^53 are their own shortest form.
    if (0 < mq && mq < kPrecision) {
      const std::uint64_t f = c >> mq;
      if (f << mq == c) return strip_zeros({f, 0});
    }
    Decimal short_form;
    if (short_decimal(value, bq - 1023, short_form)) return strip_zeros(short_form);
    return strip_zeros(to_decimal(-mq, c, 0));
  }
  // Subnormals carry too few bits for the one-digit-shorter test to find the shortest form
  // (5e-324 would come out as 49e-325); they are rare enough to take the library's path.
  return subnormal_decimal(value);
}

}  // namespace virn
