// The most rows a table may hold. The reader refuses a longer one, so the writer must never
// write one: both take the figure from here.
#pragma once

#include <cstddef>

namespace virn {

inline constexpr std::size_t kMaxTableRows = 1000000;

}  // namespace virn
