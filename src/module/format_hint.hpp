// The entry point of format_hint, for the module's function table.
#pragma once

#include "common/failure.hpp"

namespace virn {

// Bound argument slots (a borrowed reference, null when absent): style.
Result<OwnedRef> format_hint_body(PyObject* const* slots);

}  // namespace virn
