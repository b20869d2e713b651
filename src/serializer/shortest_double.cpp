// Shortest round-trip digits by the Dragonbox method (J. Jeon, "Dragonbox: A New Floating-Point
// Binary-to-Decimal Conversion Algorithm", 2020), written here from the paper. Not taken from
// std::to_chars: libstdc++'s shortest formatting (Ryu) takes 34-46 ns per value of coordinate
// data, about twice this routine and the text layout together (bench: canada, mesh, marine_ik),
// which alone exceeds the budget for float-heavy documents. Dragonbox needs one 64 x 128-bit
// product per value, against Ryu's two and Schubfach's three, and usually ends with a division
// by a small constant rather than a digit search. Native tests compare it with std::to_chars on
// tens of millions of bit patterns.
#include "serializer/shortest_double.hpp"

#include <cstring>

#include "common/exact_powers.hpp"
#include "serializer/pow10_table.hpp"

namespace virn {

namespace {

__extension__ typedef unsigned __int128 Uint128;

constexpr int kSignificandBits = 52;
constexpr int kExponentBias = 1075;  // value = c * 2^(stored exponent - 1075)
constexpr int kKappa = 2;            // the first try removes kappa + 1 digits
constexpr std::uint32_t kBigDivisor = 1000;
constexpr std::uint32_t kSmallDivisor = 100;

// floor(e log10 2), floor(k log2 10) and floor(e log10 2 - log10 (4/3)), exact over the ranges
// used.
inline int floor_log10_pow2(int e) {
  return (e * 315653) >> 20;
}
inline int floor_log2_pow10(int k) {
  return (k * 1741647) >> 19;
}
inline int floor_log10_pow2_minus_log10_4_over_3(int e) {
  return (e * 631305 - 261663) >> 21;
}

inline const std::uint64_t* pow10_of(int k) {
  return kPow10Table[k - kPow10MinK];
}

inline std::uint64_t multiply_high(std::uint64_t a, std::uint64_t b) {
  return static_cast<std::uint64_t>((static_cast<Uint128>(a) * b) >> 64);
}

template <int M>
constexpr std::uint64_t kInverse5Pow = kInverse5Pow<M - 1> * 0xCCCCCCCCCCCCCCCDull;
template <>
constexpr std::uint64_t kInverse5Pow<0> = 1;

template <int M>
constexpr std::uint64_t kPow10 = kPow10<M - 1> * 10;
template <>
constexpr std::uint64_t kPow10<0> = 1;

// n / 10^m when 10^m divides n, else a value above (2^64 - 1) / 10^m: n times the inverse of 5^m
// modulo 2^64 is 2^m (n / 10^m) for multiples of 10^m, and the rotation takes the 2^m off
// (T. Granlund and P. Montgomery, "Division by invariant integers using multiplication", 1994).
// One product gives both the test and the quotient.
template <int M>
inline std::uint64_t exact_quotient(std::uint64_t n) {
  const std::uint64_t product = n * kInverse5Pow<M>;
  return (product >> M) | (product << (64 - M));
}

template <int M>
inline void strip_step(Decimal& d) {
  const std::uint64_t quotient = exact_quotient<M>(d.significand);
  const bool divisible = quotient <= ~0ull / kPow10<M>;
  d.significand = divisible ? quotient : d.significand;
  d.exponent += divisible ? M : 0;
}

// Short decimals come out padded with zeros (0.27 as 270000000000000e-15). After the first
// test, which full-length digits fail, the zeros go in steps of 16, 8, 4, 2 and 1 as selects:
// the count of zeros varies from value to value, and branches on it mispredict.
Decimal strip_zeros(Decimal d) {
  const std::uint64_t tenth = exact_quotient<1>(d.significand);
  if (tenth > ~0ull / 10) return d;
  d = {tenth, d.exponent + 1};
  strip_step<16>(d);
  strip_step<8>(d);
  strip_step<4>(d);
  strip_step<2>(d);
  strip_step<1>(d);
  return d;
}

// Whether the product 2f x phi (scaled by 2^beta) is odd at the unit and whether it is an integer.
struct Parity {
  bool odd;
  bool integer;
};

inline Parity product_parity(std::uint64_t two_f, const std::uint64_t* phi, int beta) {
  const Uint128 low_product = static_cast<Uint128>(two_f) * phi[1];
  const std::uint64_t high = two_f * phi[0] + static_cast<std::uint64_t>(low_product >> 64);
  const auto low = static_cast<std::uint64_t>(low_product);
  return {((high >> (64 - beta)) & 1) != 0, ((high << beta) | (low >> (64 - beta))) == 0};
}

// A power of two above the least normal: the gap below is half the gap above, so the
// rounding interval is asymmetric. Significand 2^52 is even: both ends belong to it.
Decimal shorter_interval(int e) {
  const int minus_k = floor_log10_pow2_minus_log10_4_over_3(e);
  const int beta = e + floor_log2_pow10(-minus_k);
  const std::uint64_t phi = pow10_of(-minus_k)[0];
  const int shift = 64 - kSignificandBits - 1 - beta;
  std::uint64_t left = (phi - (phi >> (kSignificandBits + 2))) >> shift;
  const std::uint64_t right = (phi + (phi >> (kSignificandBits + 1))) >> shift;
  // The left end is an integer only for these exponents; otherwise round it up.
  if (e < 2 || e > 3) ++left;
  const std::uint64_t shorter = right / 10;
  if (shorter * 10 >= left) return strip_zeros({shorter, minus_k + 1});
  // No shorter form: the value rounded to this scale, ties to even (a tie only at e = -77).
  std::uint64_t s = ((phi >> (shift - 1)) + 1) / 2;
  if ((s & 1) != 0 && e == -77) {
    --s;
  } else if (s < left) {
    ++s;
  }
  return {s, minus_k};
}

Decimal symmetric_interval(std::uint64_t c, int e) {
  const bool ends_included = (c & 1) == 0;  // round half to even
  const std::uint64_t two_c = c << 1;
  const int minus_k = floor_log10_pow2(e) - kKappa;
  const std::uint64_t* phi = pow10_of(-minus_k);
  const int beta = e + floor_log2_pow10(-minus_k);
  // The half-width of the interval and its right end at this scale.
  const auto delta = static_cast<std::uint32_t>(phi[0] >> (63 - beta));
  const std::uint64_t u = (two_c | 1) << beta;
  const Uint128 z128 = static_cast<Uint128>(u) * phi[0] + multiply_high(u, phi[1]);
  const auto z = static_cast<std::uint64_t>(z128 >> 64);
  const bool z_integer = static_cast<std::uint64_t>(z128) == 0;

  // One try at kappa + 1 fewer digits: the largest multiple of 1000 not above the right end.
  std::uint64_t s = z / kBigDivisor;
  auto r = static_cast<std::uint32_t>(z - s * kBigDivisor);
  bool shorter = true;
  if (r < delta) {
    if (r == 0 && z_integer && !ends_included) {  // the right end itself, excluded
      --s;
      r = kBigDivisor;
      shorter = false;
    }
  } else if (r > delta) {
    shorter = false;
  } else {  // on the left end: inside only if the end is included or lies to the left
    const Parity x = product_parity(two_c - 1, phi, beta);
    shorter = x.odd || (x.integer && ends_included);
  }
  if (shorter) return strip_zeros({s, minus_k + kKappa + 1});

  // No shorter form: the value rounded to 10^(minus_k + kappa), ties to even. No digit of it can
  // be a trailing zero, or the try above would have found it.
  s *= 10;
  std::uint32_t dist = r - delta / 2 + kSmallDivisor / 2;
  const bool approx_odd = ((dist ^ (kSmallDivisor / 2)) & 1) != 0;
  const bool divisible = dist % kSmallDivisor == 0;
  s += dist / kSmallDivisor;
  if (divisible) {  // close to a tie: the exact product decides
    const Parity y = product_parity(two_c, phi, beta);
    if (y.odd != approx_odd) {
      --s;
    } else if ((s & 1) != 0 && y.integer) {
      --s;
    }
  }
  return {s, minus_k + kKappa};
}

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
  const std::uint64_t t = bits & ((1ull << kSignificandBits) - 1);
  const int stored_exponent = static_cast<int>(bits >> kSignificandBits);  // sign bit is clear
  if (stored_exponent == 0) return symmetric_interval(t, 1 - kExponentBias);  // subnormal
  const std::uint64_t c = t | (1ull << kSignificandBits);
  const int e = stored_exponent - kExponentBias;
  // Whole values below 2^53 are their own shortest form.
  if (-kSignificandBits <= e && e <= 0) {
    const std::uint64_t f = c >> -e;
    if (f << -e == c) return strip_zeros({f, 0});
  }
  // In front of the general method, the quick test costs about a nanosecond on values that need
  // all their digits and saves a third on those that do not (bench: canada against numbers).
  Decimal short_form;
  if (short_decimal(value, stored_exponent - 1023, short_form)) return strip_zeros(short_form);
  if (t == 0 && stored_exponent > 1) return shorter_interval(e);
  return symmetric_interval(c, e);
}

}  // namespace virn
