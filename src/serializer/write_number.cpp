// Integers of any size and floats in their shortest round-trip form.
#include <charconv>
#include <cmath>
#include <cstring>

#include "serializer/texts.hpp"
#include "serializer/writer.hpp"

namespace virn {

namespace {

// The longest float text, -2.2250738585072014e-308, has 24 bytes; the longest 64-bit integer 20.
constexpr std::size_t kNumberRoom = 32;

bool write_unsigned(Writer& w, unsigned long long magnitude, bool negative) {
  if (!w.out.reserve(kNumberRoom)) return w.fail_memory();
  if (negative) w.out.put('-');
  put_decimal(w.out, magnitude);
  return true;
}

// Beyond both 64-bit ranges: the decimal text of int itself, never a subclass's __str__ or
// __repr__, so the output is always a number.
bool write_big_int(Writer& w, PyObject* number) {
  static const auto int_repr = reinterpret_cast<reprfunc>(PyType_GetSlot(&PyLong_Type, Py_tp_repr));
  OwnedRef text = OwnedRef::steal(int_repr(number));
  if (!text) return w.fail_fetched();
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(text.get(), &size);
  if (utf8 == nullptr) return w.fail_fetched();
  if (!w.out.append(utf8, static_cast<std::size_t>(size))) return w.fail_memory();
  return true;
}

}  // namespace

void put_decimal(OutputBuffer& out, unsigned long long value) noexcept {
  char* dst = out.cursor();
  out.set_cursor(std::to_chars(dst, dst + kMaxDecimalDigits, value).ptr);
}

bool write_int(Writer& w, PyObject* number) {
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(number, &overflow);
  if (overflow == 0) {
    if (value == -1 && PyErr_Occurred() != nullptr) return w.fail_fetched();
    const bool negative = value < 0;
    const auto magnitude = negative ? 0ull - static_cast<unsigned long long>(value)
                                    : static_cast<unsigned long long>(value);
    return write_unsigned(w, magnitude, negative);
  }
  if (overflow > 0) {
    const unsigned long long big = PyLong_AsUnsignedLongLong(number);
    if (big != static_cast<unsigned long long>(-1) || PyErr_Occurred() == nullptr) {
      return write_unsigned(w, big, false);
    }
    PyErr_Clear();
  }
  return write_big_int(w, number);
}

bool write_float(Writer& w, PyObject* number) {
  const double value = PyFloat_AsDouble(number);
  if (value == -1.0 && PyErr_Occurred() != nullptr) {
    PyErr_Clear();
    return w.fail_described(PyExc_ValueError, texts::kBadFloat);
  }
  if (!write_double(w.out, value)) return w.fail_memory();
  return true;
}

bool write_double(OutputBuffer& out, double value) noexcept {
  if (!out.reserve(kNumberRoom)) return false;
  char* dst = out.cursor();
  if (std::isnan(value)) {
    std::memcpy(dst, "NaN", 3);
    out.set_cursor(dst + 3);
    return true;
  }
  if (std::signbit(value)) {
    *dst++ = '-';
    value = -value;
  }
  if (std::isinf(value)) {
    std::memcpy(dst, "Infinity", 8);
    out.set_cursor(dst + 8);
    return true;
  }
  if (value == 0.0) {
    std::memcpy(dst, "0.0", 3);
    out.set_cursor(dst + 3);
    return true;
  }
  // std::to_chars gives the shortest round-trip digits (nearest, ties to even) in the form
  // d[.ddd]e±XX; the layout is then ours.
  char sci[kNumberRoom];
  const char* sci_end =
      std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific).ptr;
  char digits[20];
  int k = 0;
  const char* p = sci;
  for (; *p != 'e'; ++p) {
    if (*p != '.') digits[k++] = *p;
  }
  ++p;  // 'e'
  const bool exp_negative = *p == '-';
  ++p;  // the sign is always present
  int exponent = 0;
  for (; p < sci_end; ++p) exponent = exponent * 10 + (*p - '0');
  if (exp_negative) exponent = -exponent;
  const int n = exponent + 1;  // the value is 0.d1...dk x 10^n
  const int e = n - k;         // the value is d1...dk x 10^e

  if (e >= 0 && n <= 16) {
    std::memcpy(dst, digits, static_cast<std::size_t>(k));
    dst += k;
    std::memset(dst, '0', static_cast<std::size_t>(e));
    dst += e;
    std::memcpy(dst, ".0", 2);
    dst += 2;
  } else if (n > 0 && n <= 16) {
    std::memcpy(dst, digits, static_cast<std::size_t>(n));
    dst += n;
    *dst++ = '.';
    std::memcpy(dst, digits + n, static_cast<std::size_t>(k - n));
    dst += k - n;
  } else if (n > -5 && n <= 0) {
    std::memcpy(dst, "0.", 2);
    dst += 2;
    std::memset(dst, '0', static_cast<std::size_t>(-n));
    dst += -n;
    std::memcpy(dst, digits, static_cast<std::size_t>(k));
    dst += k;
  } else {
    *dst++ = digits[0];
    if (k > 1) {
      *dst++ = '.';
      std::memcpy(dst, digits + 1, static_cast<std::size_t>(k - 1));
      dst += k - 1;
    }
    *dst++ = 'e';
    dst = std::to_chars(dst, dst + 8, n - 1).ptr;
  }
  out.set_cursor(dst);
  return true;
}

}  // namespace virn
