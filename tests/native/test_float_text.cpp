// The float text against repr's layout of std::to_chars' shortest digits, on many more values
// than the Python suite can afford: every digit position of the vector digit step and every
// place of the point.
#include <doctest/doctest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <random>
#include <string>

#include "serializer/writer.hpp"

namespace {

// repr's text of a finite non-zero value: its shortest digits laid out as Python lays them out
// (a point and a zero for whole values below 10^16, exponents from 10^16 and below 10^-4).
std::string layout_of_repr(double value) {
  char text[64];
  const char* end =
      std::to_chars(text, text + sizeof text, std::fabs(value), std::chars_format::scientific).ptr;
  std::string digits;
  const char* p = text;
  for (; *p != 'e'; ++p) {
    if (*p != '.') digits += *p;
  }
  int exponent = 0;
  std::from_chars(p + 1 + (p[1] == '+'), end, exponent);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const int k = static_cast<int>(digits.size());
  const int n = exponent + 1;  // the value is 0.d1d2... x 10^n
  std::string out = value < 0 ? "-" : "";
  if (n >= k && n <= 16) {
    out.append(digits).append(static_cast<std::size_t>(n - k), '0').append(".0");
  } else if (n > 0 && n <= 16) {
    out.append(digits, 0, static_cast<std::size_t>(n)).append(1, '.');
    out.append(digits, static_cast<std::size_t>(n));
  } else if (n > -5 && n <= 0) {
    out.append("0.").append(static_cast<std::size_t>(-n), '0').append(digits);
  } else {
    out.append(1, digits[0]);
    if (k > 1) out.append(1, '.').append(digits, 1);
    out.append(1, 'e').append(std::to_string(n - 1));
  }
  return out;
}

std::string text_of(double value) {
  char buffer[virn::kDoubleRoom + 8];
  return std::string(buffer, virn::put_double(buffer, value));
}

}  // namespace

TEST_CASE("float text equals repr's layout of the shortest digits") {
  std::mt19937_64 rng(17);
  int mismatches = 0;
  const auto check = [&](double v) {
    if (!std::isfinite(v) || v == 0 || mismatches > 5) return;
    const std::string got = text_of(v);
    const std::string want = layout_of_repr(v);
    if (got != want) {
      ++mismatches;
      CHECK_MESSAGE(got == want, "value " << want);
    }
  };
  // Random bit patterns: 15 to 17 digits, every digit value at every position.
  for (int i = 0; i < 4000000; ++i) check(std::bit_cast<double>(rng()));
  // Short decimals at every length and every place of the point, and their neighbours.
  for (int i = 0; i < 1000000; ++i) {
    const int digits = 1 + static_cast<int>(rng() % 17);
    std::uint64_t mantissa = rng() % 100000000000000000ull;
    for (int d = 17; d > digits; --d) mantissa /= 10;
    std::string text = std::to_string(mantissa);
    text.append(1, 'e').append(std::to_string(static_cast<int>(rng() % 44) - 26));
    const double v = std::strtod(text.c_str(), nullptr);
    check(v);
    check(-std::nextafter(v, 0.0));
    check(std::nextafter(v, 1e300));
  }
  for (int e = -1074; e <= 1023; ++e) check(std::ldexp(1.0, e));
  CHECK(mismatches == 0);
}

TEST_CASE("the SSE2 sixteen digits equal their scalar twin") {
  std::mt19937_64 rng(29);
  const auto same = [](std::uint32_t high, std::uint32_t low) {
    char vector[16];
    char scalar[16];
    virn::put_16_digits(vector, high, low);
    virn::put_16_digits_scalar(scalar, high, low);
    return std::string(vector, 16) == std::string(scalar, 16);
  };
  // Every digit value at every lane, and the ends of the range.
  const std::uint32_t edges[] = {0, 1, 9, 10, 9999, 10000, 10001, 99999999, 10000000, 12345678};
  for (const std::uint32_t high : edges) {
    for (const std::uint32_t low : edges) CHECK(same(high, low));
  }
  int mismatches = 0;
  for (int i = 0; i < 2000000; ++i) {
    const auto high = static_cast<std::uint32_t>(rng() % 100000000);
    const auto low = static_cast<std::uint32_t>(rng() % 100000000);
    if (!same(high, low) && ++mismatches <= 5) CHECK_MESSAGE(false, high << ' ' << low);
  }
  CHECK(mismatches == 0);
}
