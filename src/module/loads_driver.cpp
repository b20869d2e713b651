// The body of loads: the input view, the schema, stage 1 without the GIL, then the one value.
#include "module/loads_driver.hpp"

#include "common/gil.hpp"
#include "common/kernels.hpp"
#include "parser/parser_state.hpp"
#include "parser/parser_texts.hpp"
#include "parser/structural_index.hpp"
#include "parser/value_builder.hpp"

namespace virn {

namespace {

struct InputView {
  const char* data = nullptr;
  std::uint64_t length = 0;
};

Result<InputView> input_view(PyObject* data) {
  if (PyBytes_Check(data)) {
    char* bytes = PyBytes_AsString(data);
    if (bytes == nullptr) return fetch_failure();
    return InputView{bytes, static_cast<std::uint64_t>(PyBytes_Size(data))};
  }
  if (PyUnicode_Check(data)) {
    Py_ssize_t size = 0;
    // The str keeps its UTF-8 form cached, so ASCII text is read without a copy.
    const char* utf8 = PyUnicode_AsUTF8AndSize(data, &size);
    if (utf8 != nullptr) return InputView{utf8, static_cast<std::uint64_t>(size)};
    PyErr_Clear();
  }
  return described(PyExc_TypeError, parser_texts::kDataType);
}

Result<Schema> read_schema(PyObject* schema) {
  OwnedRef iterator = OwnedRef::steal(PyObject_GetIter(schema));
  if (!iterator) return fetch_failure();
  Schema fields;
  for (;;) {
    OwnedRef item = OwnedRef::steal(PyIter_Next(iterator.get()));
    if (!item) {
      if (PyErr_Occurred() != nullptr) return fetch_failure();
      break;
    }
    if (!PyUnicode_Check(item.get())) return conversion_error(item.get(), "str");
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(item.get(), &size);
    if (utf8 == nullptr) return fetch_failure();
    SchemaField field;
    field.name.assign(utf8, static_cast<std::size_t>(size));
    field.key = OwnedRef::steal(intern_key(utf8, static_cast<std::size_t>(size)));
    if (!field.key) return api_failure();
    field.ordinal = fields.size();
    fields.push_back(std::move(field));
  }
  return fields;
}

// Stage 2 creates many containers and nothing that can form a cycle; a collection started by
// their allocation would only traverse the young, reachable document. The collector is paused
// while the document is built and resumed as it was.
class GcPause {
 public:
  GcPause() noexcept : was_enabled_(PyGC_Disable() != 0) {}
  ~GcPause() {
    if (was_enabled_) PyGC_Enable();
  }
  GcPause(const GcPause&) = delete;
  GcPause& operator=(const GcPause&) = delete;

 private:
  bool was_enabled_;
};

}  // namespace

Result<OwnedRef> loads_body(PyObject* const* slots) {
  const InputView input = VIRN_TRY(input_view(slots[0]));
  const bool has_schema = slots[1] != nullptr && slots[1] != Py_None;
  Schema schema;
  // A thread ended while it waits for the GIL leaves this frame without holding it; the schema's
  // keys then go to the deferred releases instead of being released on the spot.
  struct SchemaRelease {
    Schema& schema;
    ~SchemaRelease() {
      if (thread_holds_gil()) return;
      for (SchemaField& field : schema) release_reference(field.key.release());
    }
  } schema_release{schema};
  if (has_schema) schema = VIRN_TRY(read_schema(slots[1]));

  const Kernels& kernels = active_kernels();
  StructuralIndex index;
  {
    GilRelease unlocked;
    index = kernels.build_index(input.data, input.length);
  }
  struct Recycle {
    StructuralIndex& index;
    ~Recycle() { recycle_index(index); }
  } recycle{index};
  if (index.out_of_memory) return described(PyExc_MemoryError, parser_texts::kOutOfMemory);

  GcPause gc_paused;
  ParserState state(input.data, input.length, index, kernels);
  state.skip_whitespace();
  if (state.at_end()) return to_value_error(unexpected_end(state.pos));
  OwnedRef value = OwnedRef::steal(parse_value(state, has_schema ? &schema : nullptr));
  if (!value) {
    if (!state.failed) return internal_failure("a reader failed without recording why");
    return state.take_failure();
  }
  state.skip_whitespace();
  if (!state.at_end())
    return to_value_error(parse_error(parser_texts::kTrailingContent, state.pos));
  return value;
}

}  // namespace virn
