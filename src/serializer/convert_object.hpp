// Objects that turn themselves into JSON types: models (model_dump, or dict with __fields__) and
// dataclass instances (dataclasses.asdict).
#pragma once

#include <vector>

#include "serializer/writer.hpp"

namespace virn {

enum class RowsOutcome : std::uint8_t { Converted, GaveUp, Failed };

// Converts every element of a list for the table test (dicts are kept as they are); GaveUp when an
// element has no conversion. The converted values are appended to `rows`.
RowsOutcome convert_rows(Writer& w, PyObject* list, std::vector<OwnedRef>& rows);

// The type's __qualname__ for messages, "unknown" when it cannot be had.
std::string type_qualname(PyObject* obj);

}  // namespace virn
