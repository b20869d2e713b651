#include "module/bodies.hpp"

namespace virn {

Result<OwnedRef> dumps_body(PyObject* const* /*slots*/) {
  return described(PyExc_NotImplementedError, "dumps is not implemented yet");
}

}  // namespace virn
