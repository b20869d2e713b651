// The Tesk Grid writer: which lists become tables, and their text.
#pragma once

#include <cstdint>

#include "serializer/grid_detect.hpp"
#include "serializer/writer.hpp"

namespace virn {

// Writes the list as a table when it qualifies (Table); Array leaves the buffer untouched.
Verdict offer_grid(Writer& w, PyObject* list, std::uint64_t level);

}  // namespace virn
