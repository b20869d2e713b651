// The call frame around every module function: argument binding with CPython's own TypeError
// texts, the call scope of common/gil.hpp, and the single place where a Failure becomes a Python
// exception.
#pragma once

#include <cstddef>

#include "common/failure.hpp"

namespace virn {

// One function's parameters, in slot order: positional-or-keyword first, then keyword-only.
struct FunctionSpec {
  const char* call_name;  // "loads()": messages start with it
  const char* const* positional;
  int positional_count;
  int required_count;
  const char* const* keyword_only;
  int keyword_only_count;

  constexpr int parameter_count() const noexcept { return positional_count + keyword_only_count; }
};

// The most parameters a module function has; every frame reserves this many slots.
inline constexpr int kMaxParameters = 16;

// Specs whose counts are taken from their name lists, so that they cannot disagree.
template <std::size_t Positional, std::size_t KeywordOnly>
consteval FunctionSpec make_spec(const char* call_name,
                                 const char* const (&positional)[Positional], int required_count,
                                 const char* const (&keyword_only)[KeywordOnly]) {
  static_assert(Positional + KeywordOnly <= kMaxParameters, "raise kMaxParameters");
  return FunctionSpec{call_name,      positional,   static_cast<int>(Positional),
                      required_count, keyword_only, static_cast<int>(KeywordOnly)};
}

template <std::size_t Positional>
consteval FunctionSpec make_spec(const char* call_name,
                                 const char* const (&positional)[Positional], int required_count) {
  static_assert(Positional <= kMaxParameters, "raise kMaxParameters");
  return FunctionSpec{call_name, positional, static_cast<int>(Positional), required_count,
                      nullptr,   0};
}

// A body gets one borrowed reference (or null for an absent argument) per parameter.
using Body = Result<OwnedRef> (*)(PyObject* const* slots);

// Runs a body inside the frame; returns a new reference, or null with the exception set.
// Not noexcept: a thread that the interpreter ends while it waits for the GIL (a daemon thread at
// shutdown) leaves through here by forced unwinding, which must reach the interpreter's frames.
PyObject* run_call(const FunctionSpec& spec, Body body, PyObject* const* args, Py_ssize_t nargs,
                   PyObject* kwnames);

// Binding alone (exposed for the frame's own use and for tests).
Status bind_arguments(const FunctionSpec& spec, PyObject* const* args, Py_ssize_t nargs,
                      PyObject* kwnames, PyObject** slots);

}  // namespace virn
