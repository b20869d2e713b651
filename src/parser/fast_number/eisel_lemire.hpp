// Decimal to binary64 by the Eisel-Lemire algorithm (D. Lemire, "Number Parsing at a Gigabyte per
// Second", 2021): the binary64 nearest to w x 10^q from one or two 64x64-bit products with a
// 128-bit significand of 10^q. It answers only where it can prove the answer; the caller converts
// the rest (subnormals, exact halfway cases, the rare products too close to a rounding edge) by a
// slower exact route. Written here rather than taken from a library because the reader already has
// w and q from its scan, and the power table is the one the float writer uses.
#pragma once

#include <cstdint>
#include <cstring>

#include "common/pow10_table.hpp"

namespace virn {

namespace eisel_lemire_detail {

__extension__ typedef unsigned __int128 Uint128;

// The table holds phi_k = ceil(10^k * 2^(127 - floor(log2 10^k))), rounded UP, as the float
// writer needs. The error bound below needs the truncated value floor(...) instead, which is
// phi_k - 1 where the scaled power is not an integer and phi_k itself where it is:
// - k < 0: the scaled power is 2^(127 - r + k) / 5^-k, and no power of five above 1 divides a
//   power of two, so it is never an integer;
// - k >= 0: it is 5^k * 2^(127 - r + k), an integer exactly when 127 - r + k >= 0, that is when
//   floor(log2 5^k) <= 127, that is 5^k < 2^128, that is k <= 55 (5^55 < 2^128 < 5^56).
inline constexpr int kLastExactPower = 55;

// floor(log2 10^q) for |q| <= 1233, as 217706 / 2^16 approximates log2 10 closely enough there.
constexpr int floor_log2_pow10(int q) noexcept {
  return (q * 217706) >> 16;
}

}  // namespace eisel_lemire_detail

// Powers of ten the table does not hold: a mantissa of at most 19 digits times 10^q beyond these
// is zero or infinity, between them and the table's ends it goes the slow way.
inline constexpr int kEiselLemireMinQ = kPow10MinK;
inline constexpr int kEiselLemireMaxQ = 308;

// Sets `bits` to the binary64 pattern (sign clear) nearest to w x 10^q, ties to even, and returns
// true; returns false where it cannot decide. Needs w > 0 and q in [kEiselLemireMinQ,
// kEiselLemireMaxQ].
[[gnu::always_inline]] inline bool eisel_lemire(std::uint64_t w, int q,
                                                std::uint64_t& bits) noexcept {
  using namespace eisel_lemire_detail;
  const int lz = __builtin_clzll(w);
  w <<= lz;
  const std::uint64_t* phi = kPow10Table[q - kPow10MinK];
  const bool inexact = q < 0 || q > kLastExactPower;
  // Truncated 128-bit significand of 10^q (see above); phi[1] - 1 never borrows out of the low
  // word in practice, but the borrow is carried all the same.
  const std::uint64_t t_low = phi[1] - (inexact ? 1 : 0);
  const std::uint64_t t_high = phi[0] - ((inexact && phi[1] == 0) ? 1 : 0);

  // With T = t_high:t_low truncated, 10^q scaled is T + d for some 0 <= d < 1, so the true
  // w * 10^q scaled by 2^-64 is V = w * t_high + (w * t_low + w * d) / 2^64, and as
  // w * t_low + w * d < w * 2^64 it lies in [w * t_high, w * t_high + 2^64): below the 128-bit
  // product w * t_high plus one unit of its high word.
  Uint128 product = static_cast<Uint128>(w) * t_high;
  std::uint64_t high = static_cast<std::uint64_t>(product >> 64);
  std::uint64_t low = static_cast<std::uint64_t>(product);
  // The result needs the high word's top 54 bits (53 and a rounding bit) and whether anything
  // below them is nonzero. The low 9 bits of `high` lie below them; unless they are all ones, an
  // error of less than one unit of `high` cannot reach the kept bits.
  constexpr std::uint64_t kBelowKept = 0x1FF;
  bool near_edge = false;
  bool refined = false;
  if ((high & kBelowKept) == kBelowKept) {
    refined = true;
    const std::uint64_t cross =
        static_cast<std::uint64_t>((static_cast<Uint128>(w) * t_low) >> 64);
    low += cross;
    high += low < cross ? 1 : 0;
    // Now high:low = floor(w * t_high + w * t_low / 2^64), and V is below high:low + 2, so V may
    // still carry into the kept bits when all bits below them are ones.
    near_edge = low >= ~std::uint64_t{0} - 1;
  }

  const int upper = static_cast<int>(high >> 63);
  const int shift = upper + 9;
  const std::uint64_t below = (std::uint64_t{1} << shift) - 1;
  std::uint64_t mantissa = high >> shift;  // 54 bits: the significand and the rounding bit
  int biased = floor_log2_pow10(q) + 63 + upper - lz + 1023;
  // Subnormals and underflow round at another bit: left to the slow route (rare in data).
  if (biased <= 0) return false;
  if ((mantissa & 1) != 0) {
    // At or above halfway. With nothing visible below the rounding bit, V may be an exact tie
    // (ties go to even) or lie just above one. A carry that V may still make only takes it to
    // the next kept value, which rounding up gives anyway.
    if ((high & below) == 0 && low == 0) {
      // Where 10^q is held exactly, V is high:low plus the bits of w * t_low not yet added:
      // all of it, or its low word once its high word is in. Nothing there means a tie.
      if (inexact) return false;
      const bool tie = refined ? w * t_low == 0 : t_low == 0;
      if (tie && (mantissa & 2) == 0) mantissa &= ~std::uint64_t{1};  // to even: stay below
    }
  } else if (near_edge && (high & below) == below) {
    // Below halfway by less than V's error: V may reach the halfway point or pass it.
    return false;
  }
  mantissa += mantissa & 1;  // round half up: exact ties never reach here
  mantissa >>= 1;
  if (mantissa >= (std::uint64_t{1} << 53)) {  // rounded up to the next binade
    mantissa >>= 1;
    ++biased;
  }
  if (biased >= 0x7FF) {
    bits = std::uint64_t{0x7FF} << 52;  // infinity
    return true;
  }
  bits = (static_cast<std::uint64_t>(biased) << 52) | (mantissa & ((std::uint64_t{1} << 52) - 1));
  return true;
}

}  // namespace virn
