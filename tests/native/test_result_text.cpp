// The non-ASCII scan and the UTF-8 to UTF-16 transcoders against a plain reference, and the
// vector kernels against their scalar twins.
#include <doctest/doctest.h>

#include <random>
#include <string>
#include <vector>

#include "module/cpu_features.hpp"
#include "serializer/result_text.hpp"

namespace {

// Code points to UTF-8, written out plainly.
std::string encode(const std::vector<char32_t>& points) {
  std::string out;
  for (char32_t c : points) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Runs of ASCII broken by runs of two- and three-byte characters (and, when asked, one from
// beyond the BMP), at lengths that cross the 8- and 32-byte block edges.
std::vector<char32_t> random_points(std::mt19937& rng, std::size_t count, bool astral) {
  std::vector<char32_t> points;
  const char32_t wide[] = {0xE9, 0xFF, 0x100, 0x44F, 0x7FF, 0x800, 0x25CF, 0xFFFD, 0xFEFF};
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned roll = rng() % 16;
    if (roll < 11) {
      points.push_back(static_cast<char32_t>(rng() % 0x80));
    } else {
      points.push_back(wide[rng() % std::size(wide)]);
    }
  }
  if (astral && !points.empty()) points[rng() % points.size()] = 0x1F64C;
  return points;
}

}  // namespace

TEST_CASE("transcoding to UTF-16 matches the code points and stops beyond the BMP") {
  std::mt19937 rng(7);
  for (std::size_t count = 0; count < 200; ++count) {
    for (const bool astral : {false, true}) {
      const std::vector<char32_t> points = random_points(rng, count, astral);
      const std::string text = encode(points);
      const bool beyond = astral && count > 0;
      unsigned expected_seen = 0;
      for (char32_t c : points) expected_seen |= c >= 0x80 ? c : 0;
      for (const virn::Kernels* k : virn::runnable_kernels()) {
        CAPTURE(k->name);
        CAPTURE(count);
        std::size_t first_high = text.size();
        for (std::size_t i = 0; i < text.size(); ++i) {
          if (static_cast<unsigned char>(text[i]) >= 0x80) {
            first_high = i;
            break;
          }
        }
        CHECK(k->find_non_ascii(text.data(), text.size()) == first_high);
        std::vector<char16_t> units(text.size() + 1);
        unsigned seen = 0;
        const std::size_t written = k->utf8_to_utf16(text.data(), text.size(), units.data(), seen);
        if (beyond) {
          CHECK(written == virn::kBeyondBmp);
          continue;
        }
        REQUIRE(written == points.size());
        for (std::size_t i = 0; i < written; ++i) CHECK(units[i] == points[i]);
        CHECK((seen >= 0x100) == (expected_seen >= 0x100));
      }
    }
  }
}
