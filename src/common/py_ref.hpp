// Owned Python references. Every strong reference the module holds lives in an OwnedRef, so that
// every exit path, failures included, releases what it owns. Borrowed references stay plain
// PyObject* and are never wrapped.
#pragma once

#include <utility>

#include "common/python.hpp"

namespace virn {

// Releases a reference whose release may deallocate. CPython 3.12 and 3.13 end a daemon thread that
// waits for the GIL at interpreter shutdown (also inside Python code that a conversion hook or
// str() runs for us) with a forced unwind through our frames, where a deallocation would run
// without a thread state. Once the interpreter is finalizing, such references go to the deferred
// releases instead (defined with them, in common/gil.cpp).
void release_last_reference(PyObject* obj) noexcept;

// Most releases only decrement; the check above is paid only where an object may die.
inline void release_owned(PyObject* obj) noexcept {
  if (obj == nullptr) return;
  if (Py_REFCNT(obj) > 1) {
    Py_DECREF(obj);
    return;
  }
  release_last_reference(obj);
}

class OwnedRef {
 public:
  OwnedRef() noexcept = default;
  OwnedRef(std::nullptr_t) noexcept {}
  OwnedRef(const OwnedRef&) = delete;
  OwnedRef& operator=(const OwnedRef&) = delete;
  OwnedRef(OwnedRef&& other) noexcept : ptr_(other.ptr_) { other.ptr_ = nullptr; }
  OwnedRef& operator=(OwnedRef&& other) noexcept {
    if (this != &other) {
      PyObject* old = ptr_;
      ptr_ = other.ptr_;
      other.ptr_ = nullptr;
      release_owned(old);
    }
    return *this;
  }
  ~OwnedRef() { release_owned(ptr_); }

  // Takes over a new reference (as returned by most CPython calls); may be null.
  [[nodiscard]] static OwnedRef steal(PyObject* ptr) noexcept { return OwnedRef(ptr); }
  // Adds a reference of our own to a borrowed one.
  [[nodiscard]] static OwnedRef borrow(PyObject* ptr) noexcept {
    Py_XINCREF(ptr);
    return OwnedRef(ptr);
  }

  PyObject* get() const noexcept { return ptr_; }
  explicit operator bool() const noexcept { return ptr_ != nullptr; }
  // Hands the reference to the caller (for CPython calls that steal, and for returning to Python).
  [[nodiscard]] PyObject* release() noexcept { return std::exchange(ptr_, nullptr); }
  void reset() noexcept { release_owned(std::exchange(ptr_, nullptr)); }

 private:
  explicit OwnedRef(PyObject* ptr) noexcept : ptr_(ptr) {}
  PyObject* ptr_ = nullptr;
};

}  // namespace virn
