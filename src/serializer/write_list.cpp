// Lists and tuples as JSON arrays; a list is first offered to the Tesk Grid writer.
#include "serializer/grid_writer.hpp"
#include "serializer/writer.hpp"

namespace virn {

namespace {

template <class GetItem>
bool write_elements(Writer& w, PyObject* seq, Py_ssize_t n, std::uint64_t level, GetItem get_item) {
  if (!w.out.append('[')) return w.fail_memory();
  const bool pretty = w.options.has_indent;
  for (Py_ssize_t i = 0; i < n; ++i) {
    // A list that shrank while it was written ends at its current length.
    PyObject* item = get_item(seq, i);
    if (item == nullptr) {
      PyErr_Clear();
      break;
    }
    if (i > 0 && !w.out.append(',')) return w.fail_memory();
    if (pretty && !write_newline_indent(w, level + 1)) return false;
    if (!write_member(w, item, level + 1)) return false;
  }
  if (pretty && !write_newline_indent(w, level)) return false;
  if (!w.out.append(']')) return w.fail_memory();
  return true;
}

bool write_empty(Writer& w) {
  if (!w.out.append("[]", 2)) return w.fail_memory();
  return true;
}

}  // namespace

bool write_array(Writer& w, PyObject* list, std::uint64_t level) {
  const Py_ssize_t n = PyList_Size(list);
  if (n == 0) return write_empty(w);
  const OpenContainer open(w, list);
  return write_elements(w, list, n, level,
                        [](PyObject* seq, Py_ssize_t i) { return PyList_GetItem(seq, i); });
}

bool write_list(Writer& w, PyObject* list, std::uint64_t level) {
  const Py_ssize_t n = PyList_Size(list);
  if (n == 0) return write_empty(w);
  if (w.options.tesk_grid && n >= 2) {
    switch (offer_grid(w, list, level)) {
      case Verdict::Table:
        return true;
      case Verdict::Failed:
        return false;
      case Verdict::Array:
      case Verdict::Recheck:  // settled inside offer_grid; never seen here
        break;
    }
  }
  return write_array(w, list, level);
}

bool write_tuple(Writer& w, PyObject* tuple, std::uint64_t level) {
  const Py_ssize_t n = PyTuple_Size(tuple);
  if (n == 0) return write_empty(w);
  const OpenContainer open(w, tuple);
  return write_elements(w, tuple, n, level,
                        [](PyObject* seq, Py_ssize_t i) { return PyTuple_GetItem(seq, i); });
}

}  // namespace virn
