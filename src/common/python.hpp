// The one place that includes the CPython headers: stable ABI of 3.12 and later.
#pragma once

#ifndef Py_LIMITED_API
#define Py_LIMITED_API 0x030c0000
#endif
#define PY_SSIZE_T_CLEAN
#include <Python.h>
