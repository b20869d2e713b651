// The shortest decimal that reads back as a given binary64 value (nearest, ties to even).
#pragma once

#include <cstdint>

namespace virn {

struct Decimal {
  std::uint64_t significand;  // at most 17 digits, no trailing zero
  int exponent;               // value = significand * 10^exponent
};

// For a finite, positive, non-zero value.
Decimal shortest_decimal(double value) noexcept;

}  // namespace virn
