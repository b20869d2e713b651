#include "serializer/dump_options.hpp"

#include <string_view>

namespace virn {

namespace {

// Only the objects True and False: an int or None is refused, not coerced.
Status read_bool(PyObject* obj, const char* name, bool& out) {
  if (obj == nullptr) return Ok{};
  if (Py_TYPE(obj) != &PyBool_Type) return argument_error(name, conversion_error(obj, "bool"));
  out = obj == Py_True;
  return Ok{};
}

Status read_indent(PyObject* obj, DumpOptions& options) {
  if (obj == nullptr || obj == Py_None) return Ok{};
  OwnedRef index = OwnedRef::steal(PyNumber_Index(obj));
  if (!index) return argument_error("indent", fetch_failure());
  const unsigned long long value = PyLong_AsUnsignedLongLong(index.get());
  if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred() != nullptr) {
    return argument_error("indent", fetch_failure());
  }
  options.indent = value;
  options.has_indent = true;
  return Ok{};
}

Status read_delimiter(PyObject* obj, DumpOptions& options) {
  if (obj == nullptr) return Ok{};
  if (!PyUnicode_Check(obj)) return argument_error("delimiter", conversion_error(obj, "str"));
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(obj, &size);
  if (utf8 == nullptr) return argument_error("delimiter", fetch_failure());
  const std::string_view text(utf8, static_cast<std::size_t>(size));
  // Any other text means a comma: an unknown delimiter is never an error.
  if (text == "tab" || text == "\t") {
    options.delimiter = GridDelimiter::Tab;
  } else if (text == "pipe" || text == "|") {
    options.delimiter = GridDelimiter::Pipe;
  } else {
    options.delimiter = GridDelimiter::Comma;
  }
  return Ok{};
}

}  // namespace

Result<DumpOptions> decode_options(PyObject* const* option_slots) {
  DumpOptions options;
  VIRN_TRY(read_bool(option_slots[kTeskGrid], kDumpOptionNames[kTeskGrid], options.tesk_grid));
  VIRN_TRY(read_bool(option_slots[kUnquotedKeys], kDumpOptionNames[kUnquotedKeys], options.unquoted_keys));
  VIRN_TRY(read_indent(option_slots[kIndent], options));
  VIRN_TRY(read_bool(option_slots[kBareStrings], kDumpOptionNames[kBareStrings], options.bare_strings));
  VIRN_TRY(read_bool(option_slots[kImplicitNull], kDumpOptionNames[kImplicitNull], options.implicit_null));
  VIRN_TRY(read_bool(option_slots[kRowCount], kDumpOptionNames[kRowCount], options.row_count));
  VIRN_TRY(read_bool(option_slots[kMultilineTesk], kDumpOptionNames[kMultilineTesk], options.multiline_tesk));
  VIRN_TRY(read_delimiter(option_slots[kDelimiter], options));
  return options;
}

}  // namespace virn
