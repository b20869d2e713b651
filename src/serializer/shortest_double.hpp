// The shortest decimal that reads back as a given binary64 value (nearest, ties to even).
#pragma once

#include <cstdint>

namespace virn {

// The digits may end in zeros (0.27 can come out as 270000000000000e-15): the writer drops them
// from the text, where one count of trailing zero bytes finds them all, rather than by a chain of
// divisions here.
struct Decimal {
  std::uint64_t significand;  // at most 17 digits
  int exponent;               // value = significand * 10^exponent
};

// For a finite, positive, non-zero value.
Decimal shortest_decimal(double value) noexcept;

}  // namespace virn
