// Which lists become Tesk Grid tables, and their three layouts.
//
// A table must never lose data or fail where a JSON array would succeed. The sample decides
// whether a list looks like a table; every row is then checked as it is written, and a row that
// is not a dict, or holds a key outside the columns, takes the whole table back (the buffer is
// cut to where it began) so that the list writer writes the JSON array instead.
#include "serializer/grid_writer.hpp"

#include <charconv>
#include <cstring>
#include <new>
#include <vector>

#include "common/growable.hpp"
#include "serializer/cell_scan.hpp"
#include "serializer/convert_object.hpp"
#include "serializer/quoted.hpp"

namespace virn {

namespace {

constexpr Py_ssize_t kExactSample = 10;
constexpr Py_ssize_t kTolerantSample = 50;

enum class Detect : std::uint8_t { Table, NoTable, Failed };
enum class RowCheck : std::uint8_t { Ok, Reject, Recheck, Failed };
// What write_grid did; Recheck: a table taken back while its sample was written.
enum class GridResult : std::uint8_t { Written, Declined, Recheck, Failed };

struct Column {
  PyObject* key;  // an exact str, used for the row lookups; owned by the ColumnList
  const char* text;
  std::size_t size;
};

// The columns of one table. Most tables are narrow and many are small (a record's list of
// friends), so the first columns live inline and a table costs no heap allocation.
class ColumnList {
 public:
  ColumnList() noexcept = default;
  ColumnList(const ColumnList&) = delete;
  ColumnList& operator=(const ColumnList&) = delete;
  ~ColumnList() { clear(); }

  std::size_t size() const noexcept { return columns_.size(); }
  const Column& operator[](std::size_t i) const noexcept { return columns_[i]; }
  // Takes over the key; false (the key released) when memory ran out.
  [[nodiscard]] bool push_back(OwnedRef key, const char* text, std::size_t size) noexcept {
    if (!columns_.push({key.get(), text, size})) return false;
    (void)key.release();
    return true;
  }
  void clear() noexcept {
    for (std::size_t i = 0; i < columns_.size(); ++i) release_owned(columns_[i].key);
    columns_.clear();
  }

 private:
  GrowableArray<Column, 16> columns_;
};

// Writing the value into a cell cannot break the row.
RowCheck is_cell_safe_value(Writer& w, PyObject* value) {
  if (value == Py_None) return RowCheck::Ok;
  PyTypeObject* type = Py_TYPE(value);
  if (type == &PyLong_Type || type == &PyFloat_Type || type == &PyBool_Type) return RowCheck::Ok;
  const unsigned long flags = PyType_GetFlags(type);
  if (flags & Py_TPFLAGS_UNICODE_SUBCLASS) {
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(value, &size);
    if (utf8 == nullptr) return (void)w.fail_fetched(), RowCheck::Failed;
    return w.kernels->has_unsafe_cell_byte(utf8, static_cast<std::size_t>(size)) ? RowCheck::Reject
                                                                                 : RowCheck::Ok;
  }
  if (flags & Py_TPFLAGS_LONG_SUBCLASS) return RowCheck::Ok;
  return PyType_IsSubtype(type, &PyFloat_Type) ? RowCheck::Ok : RowCheck::Reject;
}

// The value's cell safety in the table test's terms: Table when safe.
Detect cell_detect(Writer& w, PyObject* value) {
  switch (is_cell_safe_value(w, value)) {
    case RowCheck::Failed:
      return Detect::Failed;
    case RowCheck::Reject:
    case RowCheck::Recheck:
      return Detect::NoTable;
    case RowCheck::Ok:
      break;
  }
  return Detect::Table;
}

// How many of the columns the row holds; -1 with the failure recorded when a lookup raised.
Py_ssize_t count_columns(Writer& w, PyObject* row, const ColumnList& columns) {
  Py_ssize_t found = 0;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (PyDict_GetItemWithError(row, columns[i].key) != nullptr) {
      ++found;
    } else if (PyErr_Occurred() != nullptr) {
      return (void)w.fail_fetched(), -1;
    }
  }
  return found;
}

// Walks a sampled element once: it must be a dict of cell-safe values, and `found` counts the
// columns it holds. Keys met in column order as the header's very objects are counted without
// a hash lookup; any other arrangement is counted by lookups.
Detect examine_row(Writer& w, PyObject* row, const ColumnList& columns, Py_ssize_t& found) {
  if (row == nullptr) {  // a key's __eq__ run by a lookup shortened the list
    PyErr_Clear();
    return Detect::NoTable;
  }
  if (!PyDict_Check(row)) return Detect::NoTable;
  Py_ssize_t pos = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  std::size_t in_order = 0;
  bool in_step = true;
  while (PyDict_Next(row, &pos, &key, &value)) {
    if (const Detect d = cell_detect(w, value); d != Detect::Table) return d;
    if (in_step) {
      in_step = in_order < columns.size() && key == columns[in_order].key;
      in_order += in_step;
    }
  }
  if (in_step) {
    found = static_cast<Py_ssize_t>(in_order);
    return Detect::Table;
  }
  found = count_columns(w, row, columns);
  return found < 0 ? Detect::Failed : Detect::Table;
}

// Element 0 gives the columns; it must be a non-empty dict of cell-safe values with str keys.
Detect columns_of_first(Writer& w, PyObject* first, ColumnList& columns) {
  if (first == nullptr || !PyDict_Check(first) || PyDict_Size(first) == 0) {
    PyErr_Clear();  // a list shortened under the test reads as no element
    return Detect::NoTable;
  }
  Py_ssize_t pos = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  while (PyDict_Next(first, &pos, &key, &value)) {
    if (const Detect d = cell_detect(w, value); d != Detect::Table) return d;
    // A key that is not a str has no place in a header: the list stays a JSON array.
    if (!PyUnicode_Check(key)) return Detect::NoTable;
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(key, &size);
    if (utf8 == nullptr) return (void)w.fail_fetched(), Detect::Failed;
    OwnedRef lookup = Py_TYPE(key) == &PyUnicode_Type
                          ? OwnedRef::borrow(key)
                          : OwnedRef::steal(PyUnicode_FromStringAndSize(utf8, size));
    if (!lookup) return (void)w.fail_fetched(), Detect::Failed;
    // The text is taken from the object the column owns, which outlives any change to the list.
    utf8 = PyUnicode_AsUTF8AndSize(lookup.get(), &size);
    if (utf8 == nullptr) return (void)w.fail_fetched(), Detect::Failed;
    if (!columns.push_back(std::move(lookup), utf8, static_cast<std::size_t>(size))) {
      return (void)w.fail_memory(), Detect::Failed;
    }
  }
  return Detect::Table;
}

// The exact check over the first 10 elements. Table when they hold exactly the columns; `inexact`
// is set when a cell-safe dict broke the key comparison, and the tolerant check decides.
Detect exact_check(Writer& w, PyObject* list, const ColumnList& columns, bool& inexact) {
  const Py_ssize_t length = PyList_Size(list);
  const auto width = static_cast<Py_ssize_t>(columns.size());
  const Py_ssize_t exact_end = length < kExactSample ? length : kExactSample;
  for (Py_ssize_t i = 1; i < exact_end; ++i) {
    // A lookup may run a key's __eq__, which can drop the row from the list: hold it.
    const OwnedRef row = OwnedRef::borrow(PyList_GetItem(list, i));
    Py_ssize_t found = 0;
    if (const Detect d = examine_row(w, row.get(), columns, found); d != Detect::Table) return d;
    if (found != width || PyDict_Size(row.get()) != width) {
      inexact = true;
      return Detect::Table;
    }
  }
  return Detect::Table;
}

// The tolerant check: enough of the first 50 elements hold every column. A row with a key outside
// the columns would lose it in a table, so it ends the test.
Detect tolerant_check(Writer& w, PyObject* list, const ColumnList& columns) {
  const Py_ssize_t length = PyList_Size(list);
  const auto width = static_cast<Py_ssize_t>(columns.size());
  const Py_ssize_t m = length < kTolerantSample ? length : kTolerantSample;
  const Py_ssize_t needed = (7 * m + 9) / 10;
  Py_ssize_t complete = 0;
  for (Py_ssize_t i = 0; i < m; ++i) {
    const OwnedRef row = OwnedRef::borrow(PyList_GetItem(list, i));
    Py_ssize_t found = 0;
    if (const Detect d = examine_row(w, row.get(), columns, found); d != Detect::Table) return d;
    if (PyDict_Size(row.get()) != found) return Detect::NoTable;
    if (found == width) ++complete;
  }
  return complete >= needed ? Detect::Table : Detect::NoTable;
}

// Both checks, for columns already taken from element 0.
Detect check_rows(Writer& w, PyObject* list, const ColumnList& columns) {
  if (PyList_Size(list) < 2) return Detect::NoTable;  // Python code may have shortened it
  bool inexact = false;
  const Detect exact = exact_check(w, list, columns, inexact);
  if (exact != Detect::Table || !inexact) return exact;
  return tolerant_check(w, list, columns);
}

Detect detect_grid_columns(Writer& w, PyObject* list, ColumnList& columns) {
  if (PyList_Size(list) < 2) return Detect::NoTable;
  const Detect first = columns_of_first(w, PyList_GetItem(list, 0), columns);
  if (first != Detect::Table) return first;
  return check_rows(w, list, columns);
}

// --- writing -----------------------------------------------------------------------------------

struct Layout {
  const char* separator;
  std::size_t separator_size;
  bool empty_null;  // a missing or None cell writes nothing
};

Layout layout_of(const DumpOptions& options) {
  switch (options.delimiter) {
    case GridDelimiter::Tab:
      // Between TABs an empty cell cannot be seen by the reader: later cells would shift.
      return {"\t", 1, false};
    case GridDelimiter::Pipe:
      return {" | ", 3, options.implicit_null};
    case GridDelimiter::Comma:
      break;
  }
  return {", ", 2, options.implicit_null};
}

bool put(Writer& w, const char* text, std::size_t n) {
  if (!w.out.append(text, n)) return w.fail_memory();
  return true;
}

bool write_name(Writer& w, const Column& c) {
  if (is_bare_identifier(c.text, c.size)) return put(w, c.text, c.size);
  if (!write_quoted(w.out, w.kernels->escape, c.text, c.size)) return w.fail_memory();
  return true;
}

bool write_row_count(Writer& w, Py_ssize_t rows) {
  if (!w.out.reserve(kDecimalRoom)) return w.fail_memory();
  put_decimal(w.out, static_cast<unsigned long long>(rows));
  return true;
}

// A hook run for a cell may shorten the list, so that fewer rows stand in the table than the count
// written before them says: the count at `at` is rewritten (it only ever gets shorter).
void recount_rows(OutputBuffer& out, std::size_t at, Py_ssize_t counted, Py_ssize_t written) {
  char old_digits[24];
  char new_digits[24];
  const auto old_end = std::to_chars(old_digits, old_digits + sizeof old_digits, counted).ptr;
  const auto new_end = std::to_chars(new_digits, new_digits + sizeof new_digits, written).ptr;
  const auto old_n = static_cast<std::size_t>(old_end - old_digits);
  const auto new_n = static_cast<std::size_t>(new_end - new_digits);
  const std::size_t size = out.size();
  char* data = out.cursor() - size;
  std::memmove(data + at + new_n, data + at + old_n, size - at - old_n);
  std::memcpy(data + at, new_digits, new_n);
  out.truncate(size - (old_n - new_n));
}

// Bare only when the text reads back as this very string: an identifier whose first byte does
// not start a literal or a number (true, null, foo, Nancy and IBM are quoted).
bool can_be_bare_cell(const char* text, std::size_t n) {
  if (!is_bare_identifier(text, n)) return false;
  switch (text[0]) {
    case 'f':
    case 'n':
    case 't':
    case 'I':
    case 'N':
      return false;
    default:
      return true;
  }
}

bool write_cell(Writer& w, PyObject* value, std::uint64_t level, bool empty_null) {
  if (value == nullptr || value == Py_None) return empty_null ? true : put(w, "null", 4);
  if (w.options.bare_strings && PyUnicode_Check(value)) {
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(value, &size);
    if (utf8 == nullptr) return w.fail_fetched();
    const auto n = static_cast<std::size_t>(size);
    if (can_be_bare_cell(utf8, n)) return put(w, utf8, n);
    if (!write_quoted(w.out, w.kernels->escape, utf8, n)) return w.fail_memory();
    return true;
  }
  return write_member(w, value, level);
}

// Writes one row; Reject when the element cannot be a row without losing data.
// Writes one row; Reject when the element cannot be a row without losing data. A `checked` row
// (one of the exact sample, written before that check has run) must also hold exactly the
// columns with cell-safe values; Recheck when it does not, and the tests decide afresh.
RowCheck write_grid_row(Writer& w, PyObject* row, const ColumnList& columns, const Layout& layout,
                        std::uint64_t level, bool last_row, bool checked) {
  if (!PyDict_Check(row)) return checked ? RowCheck::Recheck : RowCheck::Reject;
  // A cell may run Python code (a conversion) that drops the row from the list.
  const OwnedRef keep = OwnedRef::borrow(row);
  Py_ssize_t found = 0;
  // A one-column row written as nothing would vanish when it is the last one.
  const bool empty_null = layout.empty_null && !(last_row && columns.size() == 1);
  // Rows usually hold the header's very key objects in the header's order: walk the row alongside
  // the columns and look a cell up by hash only from the first key that differs.
  Py_ssize_t pos = 0;
  bool in_step = true;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0 && !put(w, layout.separator, layout.separator_size)) return RowCheck::Failed;
    PyObject* value = nullptr;
    if (in_step) {
      PyObject* key = nullptr;
      in_step = PyDict_Next(row, &pos, &key, &value) && key == columns[i].key;
    }
    if (!in_step) {
      value = PyDict_GetItemWithError(row, columns[i].key);
      if (value == nullptr && PyErr_Occurred() != nullptr) {
        return (void)w.fail_fetched(), RowCheck::Failed;
      }
    }
    if (value != nullptr) {
      ++found;
      // Only cell-safe values are written before the test: they run no Python code.
      if (checked && is_cell_safe_value(w, value) != RowCheck::Ok) {
        w.failure = Failure{};  // the tests will raise it again if it decides the call
        PyErr_Clear();
        return RowCheck::Recheck;
      }
    }
    if (!write_cell(w, value, level + 1, empty_null)) return RowCheck::Failed;
  }
  const Py_ssize_t size = PyDict_Size(row);
  if (checked) {
    const auto width = static_cast<Py_ssize_t>(columns.size());
    return found == width && size == width ? RowCheck::Ok : RowCheck::Recheck;
  }
  return found == size ? RowCheck::Ok : RowCheck::Reject;
}

// `checked_rows`: the rows below this index (from 1) are checked as they are written; Recheck
// then means the table form was taken back and the tests must decide.
GridResult write_grid(Writer& w, PyObject* list, const ColumnList& columns, std::uint64_t level,
                      Py_ssize_t checked_rows) {
  const std::size_t start = w.out.size();
  const Py_ssize_t rows = PyList_Size(list);
  const Layout layout = layout_of(w.options);
  const bool multiline = w.options.multiline_tesk;
  const bool pretty = !multiline && w.options.has_indent;
  ++w.python_epoch;  // row lookups may compare with user-defined keys

  if (!put(w, "[", 1)) return GridResult::Failed;
  if ((multiline || w.options.row_count) && !write_row_count(w, rows)) return GridResult::Failed;
  if (multiline) {
    if (!put(w, "]{", 2)) return GridResult::Failed;
  } else if (pretty) {
    if (!put(w, ":", 1) || !write_newline_indent(w, level + 1)) return GridResult::Failed;
  } else if (!put(w, ": ", 2)) {
    return GridResult::Failed;
  }
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) {
      const bool ok = multiline ? put(w, ",", 1) : put(w, layout.separator, layout.separator_size);
      if (!ok) return GridResult::Failed;
    }
    if (!write_name(w, columns[i])) return GridResult::Failed;
  }
  if (multiline && !put(w, "}:", 2)) return GridResult::Failed;

  // The multiline form indents by 2 when no indent is given.
  const std::uint64_t width = multiline && !w.options.has_indent ? 2 : w.options.indent;
  Py_ssize_t written = rows;
  for (Py_ssize_t i = 0; i < rows; ++i) {
    PyObject* row = PyList_GetItem(list, i);
    if (row == nullptr) {  // the list shrank while its cells were written
      PyErr_Clear();
      written = i;
      break;
    }
    if (multiline || pretty) {
      if (!write_newline_spaces(w, width, level + 1)) return GridResult::Failed;
    } else if (!put(w, "; ", 2)) {
      return GridResult::Failed;
    }
    switch (
        write_grid_row(w, row, columns, layout, level, i + 1 == rows, i > 0 && i < checked_rows)) {
      case RowCheck::Failed:
        return GridResult::Failed;
      case RowCheck::Reject:
        w.out.truncate(start);
        return GridResult::Declined;
      case RowCheck::Recheck:
        w.out.truncate(start);
        return GridResult::Recheck;
      case RowCheck::Ok:
        break;
    }
  }
  if (written != rows && (multiline || w.options.row_count)) {
    recount_rows(w.out, start + 1, rows, written);
  }
  if (pretty) {
    if (!write_newline_indent(w, level) || !put(w, "]", 1)) return GridResult::Failed;
  } else if (!multiline && !put(w, " ]", 2)) {
    return GridResult::Failed;
  }
  return GridResult::Written;
}

GridOffer to_offer(GridResult r) {
  switch (r) {
    case GridResult::Written:
      return GridOffer::Written;
    case GridResult::Failed:
      return GridOffer::Failed;
    case GridResult::Declined:
    case GridResult::Recheck:  // only ever asked for with checked rows, which offer_grid handles
      break;
  }
  return GridOffer::Declined;
}

GridOffer from_detect(Detect d) {
  return d == Detect::Failed ? GridOffer::Failed : GridOffer::Declined;
}

}  // namespace

GridOffer offer_grid(Writer& w, PyObject* list, std::uint64_t level) {
  // Cells may run Python code that drops the list from its parent.
  const OwnedRef keep = OwnedRef::borrow(list);
  ColumnList columns;
  if (PyList_Size(list) < 2) return GridOffer::Declined;
  const Detect first = columns_of_first(w, PyList_GetItem(list, 0), columns);
  if (first == Detect::Failed) return GridOffer::Failed;
  if (first == Detect::Table) {
    // Most lists that start like a table are one: write it at once, checking the sampled rows as
    // they go, rather than walking them twice. A sampled row that fails takes the text back.
    const GridResult result = write_grid(w, list, columns, level, kExactSample);
    if (result != GridResult::Recheck) return to_offer(result);
    const Detect checked = check_rows(w, list, columns);
    if (checked == Detect::Table) return to_offer(write_grid(w, list, columns, level, 0));
    return from_detect(checked);
  }

  // Models and dataclasses: convert them all, then test the converted list.
  PyObject* element = PyList_GetItem(list, 0);
  if (element == nullptr) {
    PyErr_Clear();
    return GridOffer::Declined;
  }
  if (is_json_type(element)) return GridOffer::Declined;
  std::vector<OwnedRef> converted;
  switch (convert_rows(w, list, converted)) {
    case RowsOutcome::Failed:
      return GridOffer::Failed;
    case RowsOutcome::GaveUp:
      return GridOffer::Declined;
    case RowsOutcome::Converted:
      break;
  }
  OwnedRef rows = OwnedRef::steal(PyList_New(static_cast<Py_ssize_t>(converted.size())));
  if (!rows) return (void)w.fail_fetched(), GridOffer::Failed;
  for (std::size_t i = 0; i < converted.size(); ++i) {
    PyList_SetItem(rows.get(), static_cast<Py_ssize_t>(i), converted[i].release());
  }
  columns.clear();
  const Detect again = detect_grid_columns(w, rows.get(), columns);
  if (again == Detect::Table) return to_offer(write_grid(w, rows.get(), columns, level, 0));
  return from_detect(again);
}

}  // namespace virn
