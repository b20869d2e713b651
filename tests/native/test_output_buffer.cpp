// The per-thread buffer: growth, reuse across calls, and the private buffer of a nested call.
#include <doctest/doctest.h>

#include <cstdint>
#include <string>

#include "serializer/output_buffer.hpp"

using virn::BufferLease;
using virn::OutputBuffer;

TEST_CASE("a buffer grows to at least double, keeps its bytes, and refuses impossible sizes") {
  OutputBuffer out;
  REQUIRE(out.reserve(3));
  CHECK(out.capacity() == 8);  // never below 8 bytes
  out.put("abc", 3);
  REQUIRE(out.reserve(6));
  CHECK(out.capacity() == 16);
  REQUIRE(out.append("defghijklmnop", 13));
  CHECK(std::string(out.data(), out.size()) == "abcdefghijklmnop");
  const std::size_t before = out.capacity();
  CHECK_FALSE(out.reserve(SIZE_MAX));
  CHECK_FALSE(out.reserve(SIZE_MAX / 2));
  CHECK(out.capacity() == before);
  CHECK(std::string(out.data(), out.size()) == "abcdefghijklmnop");
}

TEST_CASE("the thread's buffer is reused emptied, and a nested lease gets its own") {
  const char* outer_storage = nullptr;
  {
    BufferLease outer;
    REQUIRE(outer.acquire());
    CHECK(outer.buffer().capacity() >= OutputBuffer::kInitialCapacity);
    REQUIRE(outer.buffer().append("outer", 5));
    outer_storage = outer.buffer().data();
    {
      BufferLease nested;
      REQUIRE(nested.acquire());
      CHECK(&nested.buffer() != &outer.buffer());
      REQUIRE(nested.buffer().append("nested text", 11));
    }
    CHECK(std::string(outer.buffer().data(), outer.buffer().size()) == "outer");
  }
  BufferLease again;
  REQUIRE(again.acquire());
  CHECK(again.buffer().size() == 0);
  CHECK(again.buffer().data() == outer_storage);  // the same storage, not a new allocation
}
