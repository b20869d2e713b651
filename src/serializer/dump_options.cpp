#include "serializer/dump_options.hpp"

#include <string_view>

#include "serializer/texts.hpp"

namespace virn {

namespace {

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

Status read_default(PyObject* obj, DumpOptions& options) {
  if (obj == nullptr || obj == Py_None) return Ok{};
  if (!PyCallable_Check(obj)) {
    OwnedRef qualname = OwnedRef::steal(PyType_GetQualName(Py_TYPE(obj)));
    if (!qualname) return fetch_failure();
    PyErr_Format(PyExc_TypeError, "argument 'default': '%U' object is not callable",
                 qualname.get());
    return fetch_failure();
  }
  options.default_hook = obj;
  return Ok{};
}

// The lean layout has its own rules for keys, cells, nulls and counts, so the options that ask
// for them are implied and accepted; the options that ask for another layout are refused.
Status settle_lean(DumpOptions& options) {
  if (!options.lean) return Ok{};
  if (options.has_indent) return described(PyExc_ValueError, texts::kLeanWithIndent);
  if (options.multiline_tesk) return described(PyExc_ValueError, texts::kLeanWithMultiline);
  options.unquoted_keys = true;
  options.bare_strings = false;
  options.implicit_null = false;
  options.row_count = false;
  return Ok{};
}

}  // namespace

Result<DumpOptions> decode_options(PyObject* const* option_slots) {
  DumpOptions options;
  // Most calls give no option: one pass over the slots then skips every reader.
  bool any = false;
  for (std::size_t i = 0; i < kDumpOptionCount; ++i) any |= option_slots[i] != nullptr;
  if (!any) return options;
  VIRN_TRY(read_bool_argument(option_slots[kTeskGrid], kDumpOptionNames[kTeskGrid], options.tesk_grid));
  VIRN_TRY(read_bool_argument(option_slots[kUnquotedKeys], kDumpOptionNames[kUnquotedKeys], options.unquoted_keys));
  VIRN_TRY(read_indent(option_slots[kIndent], options));
  VIRN_TRY(read_bool_argument(option_slots[kBareStrings], kDumpOptionNames[kBareStrings], options.bare_strings));
  VIRN_TRY(read_bool_argument(option_slots[kImplicitNull], kDumpOptionNames[kImplicitNull], options.implicit_null));
  VIRN_TRY(read_bool_argument(option_slots[kRowCount], kDumpOptionNames[kRowCount], options.row_count));
  VIRN_TRY(read_bool_argument(option_slots[kMultilineTesk], kDumpOptionNames[kMultilineTesk], options.multiline_tesk));
  VIRN_TRY(read_delimiter(option_slots[kDelimiter], options));
  VIRN_TRY(read_bool_argument(option_slots[kLean], kDumpOptionNames[kLean], options.lean));
  VIRN_TRY(read_default(option_slots[kDefault], options));
  VIRN_TRY(settle_lean(options));
  return options;
}

}  // namespace virn
