// The entry point of loads, for the module's function table.
#pragma once

#include "common/failure.hpp"

namespace virn {

// Bound argument slots (borrowed references, null for an absent argument): data, schema.
Result<OwnedRef> loads_body(PyObject* const* slots);

}  // namespace virn
