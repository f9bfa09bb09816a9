/*
 * Creates the exception type for internal failures on first use and raises it, which is how
 * guarded reports C++ exceptions other than a failed allocation.
 */
#include "kx_python/boundary.h"

namespace kx_python {

PyObject* panic_exception_type() {
  static PyObject* type = PyErr_NewExceptionWithDoc(
      "velmora_runtime.PanicException",
      "An internal failure of the engine, caught before it reached the interpreter.",
      PyExc_BaseException, nullptr);
  return type;
}

PyObject* raise_panic(const std::string& message) {
  PyObject* type = panic_exception_type();
  if (type == nullptr) return nullptr;  // creating the type failed and set an error
  PyErr_SetString(type, message.c_str());
  return nullptr;
}

}  // namespace kx_python
