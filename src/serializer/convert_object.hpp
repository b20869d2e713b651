// Objects that turn themselves into JSON types: models (model_dump, or dict with __fields__) and
// dataclass instances (dataclasses.asdict).
#pragma once

#include <vector>

#include "serializer/grid_detect.hpp"
#include "serializer/writer.hpp"

namespace virn {

// The JSON-type value that the conversions (and then the caller's `default`) turn obj into;
// null with the failure recorded when there is none.
OwnedRef resolve_object(Writer& w, PyObject* obj);

// Converts every element of a list for the table test (dicts are kept as they are): Table when
// all were converted, Array when an element has no conversion. The converted values are
// appended to `rows`.
Verdict convert_rows(Writer& w, PyObject* list, std::vector<OwnedRef>& rows);

// The type's __qualname__ for messages, "unknown" when it cannot be had.
std::string type_qualname(PyObject* obj);

}  // namespace virn
