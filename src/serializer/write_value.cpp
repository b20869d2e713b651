// The dispatch of write_value, the scalars it writes itself, and the layout helpers.
#include <cstring>

#include "serializer/quoted.hpp"
#include "serializer/texts.hpp"
#include "serializer/writer.hpp"

namespace virn {

// Routes a Python object to the writer for its type: write_value checks the depth and compares
// exact built-in types, then write_by_flags takes None, bools and subclasses, and convert_object
// gets whatever is left. Containers come back here for their members with level + 1, so the depth
// check bounds the recursion. Writers return false once a failure has been recorded through the
// Writer, and callers pass that false up without writing more.
bool Writer::fail_described(PyObject* type, const char* message) {
  return fail(described(type, message));
}

bool Writer::fail_memory() {
  return fail(described(PyExc_MemoryError, texts::kBufferCannotGrow));
}

bool write_newline_indent(Writer& w, std::uint64_t level) {
  return write_newline_spaces(w, w.options.indent, level);
}

bool write_newline_spaces(Writer& w, std::uint64_t width, std::uint64_t level) {
  std::uint64_t spaces = 0;
  // The second test keeps a byte for the newline, so spaces + 1 cannot wrap to a tiny reservation.
  // Indent 2 at level 3 gives 6 spaces and reserves 7 bytes.
  if (__builtin_mul_overflow(width, level, &spaces) || spaces > SIZE_MAX - 1) {
    return w.fail_described(PyExc_OverflowError, texts::kIndentOverflow);
  }
  if (!w.out.reserve(spaces + 1)) return w.fail_memory();
  char* dst = w.out.cursor();
  *dst = '\n';
  std::memset(dst + 1, ' ', spaces);
  w.out.set_cursor(dst + 1 + spaces);
  return true;
}

// The null result lets a function that returns text fail in one statement.
const char* fail_utf8(Writer& w) {
  // A lone surrogate has no UTF-8 form.
  PyErr_Clear();
  (void)w.fail_described(PyExc_ValueError, texts::kBadUtf8);
  return nullptr;
}

bool write_bytes(Writer& w, PyObject* bytes) {
  const char* data = PyBytes_AsString(bytes);
  if (data == nullptr) {
    PyErr_Clear();
    return w.fail_described(PyExc_ValueError, texts::kBadBytes);
  }
  const auto n = static_cast<std::size_t>(PyBytes_Size(bytes));
  // Two hex digits per byte plus two quotes; the bound is tested first because 2 * n + 2 could
  // wrap. The loop then stores unchecked within this one reservation: bytes 0x0A 0xFF become
  // "0aff", 6 characters.
  if (n > (SIZE_MAX - 2) / 2 || !w.out.reserve(2 * n + 2)) return w.fail_memory();
  static constexpr char kHex[] = "0123456789abcdef";
  char* dst = w.out.cursor();
  *dst++ = '"';
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(data[i]);
    *dst++ = kHex[c >> 4];
    *dst++ = kHex[c & 0xF];
  }
  *dst++ = '"';
  w.out.set_cursor(dst);
  return true;
}

namespace {

bool write_literal(Writer& w, const char* text, std::size_t n) {
  if (!w.out.append(text, n)) return w.fail_memory();
  return true;
}

// Subclasses and the rarer types, in the order that decides overlaps (bool before int).
bool write_by_flags(Writer& w, PyObject* obj, std::uint64_t level) {
  if (obj == Py_None) return write_literal(w, "null", 4);
  PyTypeObject* type = Py_TYPE(obj);
  if (type == &PyBool_Type) {
    return obj == Py_True ? write_literal(w, "true", 4) : write_literal(w, "false", 5);
  }
  const unsigned long flags = PyType_GetFlags(type);
  if (flags & Py_TPFLAGS_UNICODE_SUBCLASS) return write_str(w, obj);
  if (flags & Py_TPFLAGS_LONG_SUBCLASS) return write_int(w, obj);
  // Float has no subclass flag in the type's flags, unlike the other built-ins here, so its base
  // types are searched.
  if (PyType_IsSubtype(type, &PyFloat_Type)) return write_float(w, obj);
  if (flags & Py_TPFLAGS_DICT_SUBCLASS) return write_dict(w, obj, level);
  if (flags & Py_TPFLAGS_LIST_SUBCLASS) return write_list(w, obj, level);
  if (flags & Py_TPFLAGS_TUPLE_SUBCLASS) return write_tuple(w, obj, level);
  if (flags & Py_TPFLAGS_BYTES_SUBCLASS) return write_bytes(w, obj);
  return convert_object(w, obj, level);
}

}  // namespace

// Accepts the types that write_by_flags handles before it falls back to convert_object; a type
// added to one belongs in the other too.
bool is_json_type(PyObject* obj) noexcept {
  if (obj == Py_None) return true;
  PyTypeObject* type = Py_TYPE(obj);
  if (type == &PyBool_Type) return true;
  const unsigned long flags = PyType_GetFlags(type);
  constexpr unsigned long kKnown = Py_TPFLAGS_UNICODE_SUBCLASS | Py_TPFLAGS_LONG_SUBCLASS |
                                   Py_TPFLAGS_DICT_SUBCLASS | Py_TPFLAGS_LIST_SUBCLASS |
                                   Py_TPFLAGS_TUPLE_SUBCLASS | Py_TPFLAGS_BYTES_SUBCLASS;
  return (flags & kKnown) != 0 || PyType_IsSubtype(type, &PyFloat_Type);
}

bool write_value(Writer& w, PyObject* obj, std::uint64_t level) {
  // write_elements calls write_list directly for nested lists, bypassing this check, and so tests
  // the same limit itself.
  if (level > kMaxWriteDepth) return w.fail_described(PyExc_ValueError, texts::kTooDeep);
  // The exact built-in types first: one pointer comparison each decides the common cases.
  PyTypeObject* type = Py_TYPE(obj);
  if (type == &PyUnicode_Type) return write_str(w, obj);
  if (type == &PyLong_Type) return write_int(w, obj);
  if (type == &PyDict_Type) return write_dict(w, obj, level);
  if (type == &PyList_Type) return write_list(w, obj, level);
  if (type == &PyFloat_Type) {
    // Reading an exact float cannot fail, so the error check that write_float makes for subclasses
    // is not needed.
    if (!write_double(w.out, PyFloat_AsDouble(obj))) return w.fail_memory();
    return true;
  }
  return write_by_flags(w, obj, level);
}

}  // namespace virn
