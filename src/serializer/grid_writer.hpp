// The Tesk Grid writer: which lists become tables, and their text.
#pragma once

#include <cstdint>

#include "serializer/writer.hpp"

namespace virn {

enum class GridOffer : std::uint8_t { Written, Declined, Failed };

// Writes the list as a table when it qualifies; Declined leaves the buffer untouched.
GridOffer offer_grid(Writer& w, PyObject* list, std::uint64_t level);

}  // namespace virn
