#include "parser/value_builder.hpp"

namespace virn {

PyObject* read_table(ParserState& state, const Schema* /*schema*/) {
  return state.fail(described(PyExc_NotImplementedError, "Tesk Grid tables cannot be read yet"));
}

}  // namespace virn
