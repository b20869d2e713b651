// The bodies of the three module functions, called by the frame with bound argument slots
// (borrowed references, null for an absent argument) in the order of their FunctionSpec.
#pragma once

#include "common/failure.hpp"

namespace virn {

Result<OwnedRef> loads_body(PyObject* const* slots);        // data, schema
Result<OwnedRef> dumps_body(PyObject* const* slots);        // data, then kDumpOptionNames
Result<OwnedRef> format_hint_body(PyObject* const* slots);  // style

}  // namespace virn
