// The reader's Eisel-Lemire conversion against std::from_chars, which is correctly rounded: where
// it decides, it must give the same bits, and it must decide nearly always.
#include <doctest/doctest.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ios>
#include <limits>
#include <random>
#include <string>

#include "parser/fast_number/eisel_lemire.hpp"

namespace {

std::uint64_t reference_bits(std::uint64_t w, int q) {
  char text[48];
  const int n = std::snprintf(text, sizeof text, "%llue%d", static_cast<unsigned long long>(w), q);
  double value = 0;
  const auto r = std::from_chars(text, text + n, value);
  if (r.ec == std::errc::result_out_of_range) {
    // Out of range only at the ends here: the magnitude of w x 10^q tells which.
    value = q > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  }
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Counts the undecided; fails on any decided result that differs from the reference.
struct Checker {
  long undecided = 0;
  long total = 0;
  void operator()(std::uint64_t w, int q) {
    ++total;
    std::uint64_t bits = 0;
    if (!virn::eisel_lemire(w, q, bits)) {
      ++undecided;
      return;
    }
    const std::uint64_t want = reference_bits(w, q);
    if (bits != want) {
      INFO("w=" << w << " q=" << q << " got=" << std::hex << bits << " want=" << want);
      CHECK(bits == want);
    }
  }
};

constexpr std::uint64_t kPow10[] = {1ull,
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

}  // namespace

TEST_CASE("eisel_lemire: random mantissas of 1 to 19 digits over every power of ten it takes") {
  std::mt19937_64 rng(14);
  Checker check;
  for (int i = 0; i < 2'000'000; ++i) {
    const int digits = 1 + static_cast<int>(rng() % 19);
    const std::uint64_t w = kPow10[digits - 1] + rng() % (kPow10[digits] - kPow10[digits - 1]);
    const int q = virn::kEiselLemireMinQ +
                  static_cast<int>(rng() % (virn::kEiselLemireMaxQ - virn::kEiselLemireMinQ + 1));
    check(w, q);
  }
  // Gives up only near rounding edges: a handful in a million.
  CHECK(check.undecided * 10000 < check.total);
}

TEST_CASE("eisel_lemire: shortest and 17-digit forms of random doubles, their neighbours, ends") {
  std::mt19937_64 rng(15);
  Checker check;
  const auto digits_of = [&](double value, std::chars_format format, int precision) {
    char text[64];
    const char* end = precision < 0 ? std::to_chars(text, text + sizeof text, value, format).ptr
                                    : std::to_chars(text, text + sizeof text, value, format,
                                                    precision)
                                          .ptr;
    std::uint64_t w = 0;
    int q = 0;
    const char* p = text;
    for (; p < end && *p != 'e'; ++p) {
      if (*p == '.') continue;
      w = w * 10 + static_cast<std::uint64_t>(*p - '0');
      --q;
    }
    int e = 0;
    std::from_chars(p + 1 + (p[1] == '+'), end, e);
    q += e + 1;  // one digit stands before the point
    if (w != 0 && q >= virn::kEiselLemireMinQ && q <= virn::kEiselLemireMaxQ) check(w, q);
  };
  for (int i = 0; i < 1'000'000; ++i) {
    // Positive finite patterns, normal ones only: subnormals are left to the slow route.
    const std::uint64_t bits =
        (rng() % ((std::uint64_t{0x7FE} << 52) + 1)) + (std::uint64_t{1} << 52);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    digits_of(value, std::chars_format::scientific, -1);
    digits_of(value, std::chars_format::scientific, 16);
    digits_of(value, std::chars_format::scientific, 18);
  }
  for (const double value : {std::numeric_limits<double>::max(), std::numeric_limits<double>::min(),
                             1.0, 0.1, 0.3, 1e23, 9007199254740993.0, 5e-324}) {
    digits_of(value, std::chars_format::scientific, -1);
    digits_of(value, std::chars_format::scientific, 18);
  }
  CHECK(check.undecided * 10000 < check.total);
}

TEST_CASE("eisel_lemire: exact ties are left undecided or rounded to even") {
  Checker check;
  // 2^53 + 1 and 2^53 + 3 lie halfway between doubles; so do their products by powers of ten
  // written with the matching negative exponent.
  for (const std::uint64_t w : {9007199254740993ull, 9007199254740995ull, 90071992547409930ull,
                                900719925474099300ull, 9007199254740993000ull}) {
    for (int q = -3; q <= 3; ++q) check(w, q);
  }
  // Halfway above DBL_MAX (rounds to infinity) and just below it.
  check(17976931348623158ull, 292);
  check(17976931348623157ull, 292);
}
