// The entry point of dumps, for the module's function table.
#pragma once

#include "common/failure.hpp"

namespace virn {

// Bound argument slots (borrowed references, null for an absent argument): data, then the
// options in the order of the dumps parameter list.
Result<OwnedRef> dumps_body(PyObject* const* slots);

}  // namespace virn
