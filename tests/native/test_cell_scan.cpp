// The cell scan of every table the processor runs against the plain rule.
#include <doctest/doctest.h>

#include <cstring>
#include <random>
#include <string>

#include "module/cpu_features.hpp"
#include "serializer/cell_scan.hpp"

namespace {

constexpr char kUnsafe[] = "\t\n\r\",:;[\\]{|}";

bool reference(const std::string& s) {
  return s.find_first_of(kUnsafe) != std::string::npos;
}

void check_all(const std::string& s) {
  const bool expected = reference(s);
  INFO("length " << s.size());
  for (const virn::Kernels* kernels : virn::runnable_kernels()) {
    INFO("kernel " << kernels->name);
    CHECK(kernels->has_unsafe_cell_byte(s.data(), s.size()) == expected);
  }
}

}  // namespace

TEST_CASE("cell scans find every unsafe byte at every position") {
  for (std::size_t len = 0; len <= 200; ++len) {
    const std::string clean(len, 'x');
    check_all(clean);
    for (std::size_t pos = 0; pos < len; ++pos) {
      std::string s = clean;
      s[pos] = kUnsafe[(len + pos) % (sizeof kUnsafe - 1)];
      check_all(s);
    }
  }
}

TEST_CASE("cell scans agree on every byte value and on random text") {
  for (int c = 0; c < 256; ++c) {
    for (std::size_t len : {1u, 31u, 32u, 33u, 64u, 65u, 100u}) {
      std::string s(len, 'y');
      s[len - 1] = static_cast<char>(c);
      check_all(s);
    }
  }
  std::mt19937_64 rng(7);
  for (int round = 0; round < 3000; ++round) {
    std::string s(rng() % 300, ' ');
    for (char& ch : s) ch = static_cast<char>(rng() % 4 == 0 ? rng() % 128 : 'a' + rng() % 26);
    check_all(s);
  }
}
