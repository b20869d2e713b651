#include "common/failure.hpp"

#include <cstdio>

namespace virn {

namespace {

constexpr const char* kGenericInternalText = "internal failure in virn_core";

}  // namespace

Failure described(PyObject* type, std::string message) {
  Failure f;
  f.kind = Failure::Kind::Described;
  f.type = type;
  f.message = std::move(message);
  return f;
}

Failure fetch_failure() {
  PyObject* raised = PyErr_GetRaisedException();
  if (raised == nullptr) {
    return described(PyExc_SystemError, "attempted to fetch exception but none was set");
  }
  Failure f;
  f.kind = Failure::Kind::Fetched;
  f.exception = OwnedRef::steal(raised);
  return f;
}

Failure internal_failure(std::string message, std::source_location where) {
  Failure f;
  f.kind = Failure::Kind::Internal;
  f.message = std::move(message);
  f.where = where;
  return f;
}

Failure api_failure(std::source_location where) {
  if (PyErr_Occurred() != nullptr) PyErr_Print();
  return internal_failure("Python API call failed", where);
}

Failure conversion_error(PyObject* obj, const char* expected_type) {
  OwnedRef qualname = OwnedRef::steal(PyType_GetQualName(Py_TYPE(obj)));
  if (!qualname) return fetch_failure();
  PyErr_Format(PyExc_TypeError, "'%U' object cannot be converted to '%s'", qualname.get(),
               expected_type);
  return fetch_failure();
}

void FailureDeleter::operator()(Failure* failure) const noexcept {
  delete failure;
}

// bool has no subclasses: True and False are its only instances.
Failure bool_argument_error(PyObject* obj, const char* name) {
  return argument_error(name, conversion_error(obj, "bool"));
}

Failure argument_error(const char* name, Failure failure) {
  switch (failure.kind) {
    case Failure::Kind::Described:
      if (failure.type == PyExc_TypeError) {
        failure.message = std::string("argument '") + name + "': " + failure.message;
      }
      return failure;
    case Failure::Kind::Fetched: {
      PyObject* old = failure.exception.get();
      if (Py_TYPE(old) != reinterpret_cast<PyTypeObject*>(PyExc_TypeError)) return failure;
      OwnedRef text = OwnedRef::steal(PyUnicode_FromFormat("argument '%s': %S", name, old));
      if (!text) return fetch_failure();
      OwnedRef replaced =
          OwnedRef::steal(PyObject_CallFunctionObjArgs(PyExc_TypeError, text.get(), nullptr));
      if (!replaced) return fetch_failure();
      // PyException_SetCause steals the cause; GetCause hands out a new reference (or null).
      PyException_SetCause(replaced.get(), PyException_GetCause(old));
      failure.exception = std::move(replaced);
      return failure;
    }
    case Failure::Kind::Internal:
      return failure;
  }
  return failure;
}

PyObject* internal_failure_type() noexcept {
  // Created once per process and kept: the module never tears anything down.
  static PyObject* type = PyErr_NewExceptionWithDoc(
      "virn_core.InternalError",
      "A broken invariant inside virn_core. Derived from BaseException so that\n"
      "`except Exception` does not hide it; please report it.",
      PyExc_BaseException, nullptr);
  return type;
}

void raise_failure(Failure&& failure) noexcept {
  switch (failure.kind) {
    case Failure::Kind::Described: {
      // Through an explicit length: a parse error may name the byte 0x00 in its message.
      PyObject* text = PyUnicode_DecodeUTF8(
          failure.message.data(), static_cast<Py_ssize_t>(failure.message.size()), "replace");
      if (text == nullptr) return;  // its own exception is pending
      PyErr_SetObject(failure.type, text);
      Py_DECREF(text);
      return;
    }
    case Failure::Kind::Fetched:
      PyErr_SetRaisedException(failure.exception.release());
      return;
    case Failure::Kind::Internal: {
      const char* text = failure.message.empty() ? kGenericInternalText : failure.message.c_str();
      std::fprintf(stderr, "virn_core: internal failure: %s\n  at %s:%u in %s\n", text,
                   failure.where.file_name(), static_cast<unsigned>(failure.where.line()),
                   failure.where.function_name());
      std::fflush(stderr);
      PyObject* type = internal_failure_type();
      if (type == nullptr) return;  // its creation left its own exception pending
      PyErr_SetString(type, text);
      return;
    }
  }
}

}  // namespace virn
