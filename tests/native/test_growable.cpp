// The growable array under every storage shape: inline slots that spill to the heap, heap only,
// and exhausted memory, which must leave the contents as they were.
#include <doctest/doctest.h>

#include <cstdint>

#include "common/growable.hpp"

namespace {

template <class Array>
void check_growth_keeps_contents(Array& array) {
  for (std::uint64_t i = 0; i < 1000; ++i) REQUIRE(array.push(i * 7));
  REQUIRE(array.size() == 1000);
  for (std::uint64_t i = 0; i < 1000; ++i) CHECK(array[i] == i * 7);
  CHECK(array.capacity() >= 1000);
  // Far more than any address space: refused, and nothing moves.
  const std::uint64_t* before = array.data();
  CHECK_FALSE(array.reserve_more(std::size_t{1} << 60));
  CHECK(array.tail(SIZE_MAX) == nullptr);
  CHECK(array.data() == before);
  CHECK(array.size() == 1000);
  CHECK(array[999] == 999 * 7);
}

}  // namespace

TEST_CASE("a growable array keeps its contents through growth and refused growth") {
  SUBCASE("inline slots spill to the heap") {
    virn::GrowableArray<std::uint64_t, 4> array;
    CHECK(array.capacity() == 4);
    check_growth_keeps_contents(array);
  }
  SUBCASE("heap only, with a minimum capacity") {
    virn::GrowableArray<std::uint64_t, 0, 64> array;
    REQUIRE(array.push(1));
    CHECK(array.capacity() == 64);
    array.clear();
    check_growth_keeps_contents(array);
  }
}

TEST_CASE("a moved growable array hands over its block") {
  virn::GrowableArray<std::uint64_t> from;
  REQUIRE(from.push(5));
  virn::GrowableArray<std::uint64_t> to = std::move(from);
  CHECK(to.size() == 1);
  CHECK(to[0] == 5);
  CHECK(from.size() == 0);      // NOLINT(bugprone-use-after-move): the moved-from state is defined
  CHECK(from.capacity() == 0);  // NOLINT(bugprone-use-after-move)
  REQUIRE(from.push(6));        // NOLINT(bugprone-use-after-move)
  CHECK(from == from);
  CHECK_FALSE(from == to);
}
