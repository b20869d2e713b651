// How deep a document may nest, one name for each direction, and how long a table may be, in one
// header that the parser and the serializer both include (the two depth limits differ, so neither
// side may borrow the other's).
#pragma once

#include <cstddef>
#include <cstdint>

namespace virn {

// Arrays, objects and tables open at once while reading; the next one fails.
inline constexpr int kMaxReadDepth = 1024;
// Container levels below the top value that dumps writes; deeper fails.
inline constexpr std::uint64_t kMaxWriteDepth = 256;
// Rows of one table. The reader refuses a longer one, so the writer never writes one.
inline constexpr std::size_t kMaxTableRows = 1000000;

}  // namespace virn
