#include "serializer/convert_object.hpp"

#include <string>

#include "serializer/texts.hpp"

namespace virn {

namespace {

enum class Probe : std::uint8_t { Found, Absent, Failed };

// The attribute and module names, made once and kept for the life of the process.
struct Names {
  PyObject* model_dump;
  PyObject* dict;
  PyObject* fields;
  PyObject* dataclass_fields;
  PyObject* dataclasses;
  PyObject* asdict;
};

const Names* names() {
  static const Names made = {
      PyUnicode_InternFromString("model_dump"),  PyUnicode_InternFromString("dict"),
      PyUnicode_InternFromString("__fields__"),  PyUnicode_InternFromString("__dataclass_fields__"),
      PyUnicode_InternFromString("dataclasses"), PyUnicode_InternFromString("asdict"),
  };
  const PyObject* all[] = {made.model_dump,       made.dict,        made.fields,
                           made.dataclass_fields, made.dataclasses, made.asdict};
  for (const PyObject* name : all) {
    if (name == nullptr) return nullptr;
  }
  return &made;
}

// A plain fetch: any exception of the lookup counts as absence and is discarded.
OwnedRef fetch_attribute(PyObject* obj, PyObject* name) {
  OwnedRef value = OwnedRef::steal(PyObject_GetAttr(obj, name));
  if (!value) PyErr_Clear();
  return value;
}

// hasattr, except that only AttributeError means absent; any other exception fails.
Probe has_attribute(Writer& w, PyObject* obj, PyObject* name) {
  OwnedRef value = OwnedRef::steal(PyObject_GetAttr(obj, name));
  if (value) return Probe::Found;
  if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
    PyErr_Clear();
    return Probe::Absent;
  }
  (void)w.fail_fetched();
  return Probe::Failed;
}

Probe call_hook(Writer& w, PyObject* hook, OwnedRef& result) {
  result = OwnedRef::steal(PyObject_CallNoArgs(hook));
  if (result) return Probe::Found;
  (void)w.fail_fetched();
  return Probe::Failed;
}

Probe call_default(Writer& w, PyObject* hook, PyObject* obj, OwnedRef& result) {
  result = OwnedRef::steal(PyObject_CallFunctionObjArgs(hook, obj, nullptr));
  if (result) return Probe::Found;
  (void)w.fail_fetched();
  return Probe::Failed;
}

Probe call_asdict(Writer& w, const Names& n, PyObject* obj, OwnedRef& result) {
  OwnedRef module = OwnedRef::steal(PyImport_Import(n.dataclasses));
  if (!module) return (void)w.fail_fetched(), Probe::Failed;
  OwnedRef asdict = OwnedRef::steal(PyObject_GetAttr(module.get(), n.asdict));
  if (!asdict) return (void)w.fail_fetched(), Probe::Failed;
  result = OwnedRef::steal(PyObject_CallFunctionObjArgs(asdict.get(), obj, nullptr));
  if (!result) return (void)w.fail_fetched(), Probe::Failed;
  return Probe::Found;
}

// model_dump, then dict with __fields__, then dataclasses.asdict.
Probe convert_once(Writer& w, const Names& n, PyObject* obj, OwnedRef& result) {
  if (OwnedRef hook = fetch_attribute(obj, n.model_dump); hook && PyCallable_Check(hook.get())) {
    return call_hook(w, hook.get(), result);
  }
  if (OwnedRef hook = fetch_attribute(obj, n.dict); hook && PyCallable_Check(hook.get())) {
    const Probe fields = has_attribute(w, obj, n.fields);
    if (fields == Probe::Failed) return fields;
    if (fields == Probe::Found) return call_hook(w, hook.get(), result);
  }
  const Probe dataclass = has_attribute(w, obj, n.dataclass_fields);
  if (dataclass != Probe::Found) return dataclass;
  return call_asdict(w, n, obj, result);
}

// The row probes: a dict as it is, then model_dump (a non-callable one gives up), then asdict,
// then dict with __fields__.
Probe convert_row(Writer& w, const Names& n, PyObject* obj, OwnedRef& result) {
  if (PyDict_Check(obj)) {
    result = OwnedRef::borrow(obj);
    return Probe::Found;
  }
  if (OwnedRef hook = fetch_attribute(obj, n.model_dump)) {
    if (!PyCallable_Check(hook.get())) return Probe::Absent;
    return call_hook(w, hook.get(), result);
  }
  const Probe dataclass = has_attribute(w, obj, n.dataclass_fields);
  if (dataclass == Probe::Failed) return dataclass;
  if (dataclass == Probe::Found) return call_asdict(w, n, obj, result);
  const Probe fields = has_attribute(w, obj, n.fields);
  if (fields != Probe::Found) return fields;
  OwnedRef hook = fetch_attribute(obj, n.dict);
  if (!hook || !PyCallable_Check(hook.get())) return Probe::Absent;
  return call_hook(w, hook.get(), result);
}

}  // namespace

std::string type_qualname(PyObject* obj) {
  OwnedRef qualname = OwnedRef::steal(PyType_GetQualName(Py_TYPE(obj)));
  if (qualname) {
    Py_ssize_t size = 0;
    if (const char* utf8 = PyUnicode_AsUTF8AndSize(qualname.get(), &size)) {
      return std::string(utf8, static_cast<std::size_t>(size));
    }
  }
  PyErr_Clear();
  return texts::kUnknownTypeName;
}

OwnedRef resolve_object(Writer& w, PyObject* obj) {
  const Names* n = names();
  if (n == nullptr) return (void)w.fail(api_failure()), OwnedRef();
  // A hook may hand back another object that needs converting; the chain is bounded like nesting
  // so that a hook returning its own object ends in an error, not in a stack overflow.
  OwnedRef current = OwnedRef::borrow(obj);
  for (std::uint64_t chain = 0;; ++chain) {
    if (chain >= kMaxWriteDepth) {
      return (void)w.fail_described(PyExc_ValueError, texts::kTooDeep), OwnedRef();
    }
    w.before_python();
    OwnedRef result;
    Probe probe = convert_once(w, *n, current.get(), result);
    if (probe == Probe::Absent && w.options.default_hook != nullptr) {
      // The caller's hook, last before the error; what it raises passes up as it is.
      probe = call_default(w, w.options.default_hook, current.get(), result);
    }
    switch (probe) {
      case Probe::Failed:
        return OwnedRef();
      case Probe::Absent:
        (void)w.fail(described(PyExc_TypeError, texts::kNotSerializablePrefix +
                                                    type_qualname(current.get()) +
                                                    texts::kNotSerializableSuffix));
        return OwnedRef();
      case Probe::Found:
        break;
    }
    if (is_json_type(result.get())) return result;
    current = std::move(result);
  }
}

bool convert_object(Writer& w, PyObject* obj, std::uint64_t level) {
  const OwnedRef resolved = resolve_object(w, obj);
  return resolved && write_value(w, resolved.get(), level);
}

Verdict convert_rows(Writer& w, PyObject* list, std::vector<OwnedRef>& rows) {
  const Names* n = names();
  if (n == nullptr) return (void)w.fail(api_failure()), Verdict::Failed;
  w.before_python();
  for (Py_ssize_t i = 0; i < PyList_Size(list); ++i) {
    const OwnedRef element = OwnedRef::borrow(PyList_GetItem(list, i));
    if (!element) return (void)w.fail(api_failure()), Verdict::Failed;
    OwnedRef row;
    switch (convert_row(w, *n, element.get(), row)) {
      case Probe::Failed:
        return Verdict::Failed;
      case Probe::Absent:
        return Verdict::Array;
      case Probe::Found:
        rows.push_back(std::move(row));
    }
  }
  return Verdict::Table;
}

}  // namespace virn
