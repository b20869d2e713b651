// The native test runner: kernels and decoding rules that Python cannot reach. Tests that need
// Python objects run inside an embedded interpreter started here.
#define DOCTEST_CONFIG_IMPLEMENT
#include <doctest/doctest.h>

#include "common/python.hpp"

int main(int argc, char** argv) {
  Py_InitializeEx(0);
  doctest::Context context(argc, argv);
  const int status = context.run();
  // The interpreter is left running: the module never tears down what it created.
  return status;
}
