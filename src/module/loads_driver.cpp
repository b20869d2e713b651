#include "module/bodies.hpp"

namespace virn {

Result<OwnedRef> loads_body(PyObject* const* /*slots*/) {
  return described(PyExc_NotImplementedError, "loads is not implemented yet");
}

}  // namespace virn
