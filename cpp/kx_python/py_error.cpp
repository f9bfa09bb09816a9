/*
 * Maps native failures to an exception type and text, which raise() later turns into the
 * interpreter's pending exception.
 */
#include "kx_python/py_error.h"

namespace kx_python {

PyObject* PyError::raise() const {
  if (interrupted_) {
    if (PyErr_Occurred() == nullptr) PyErr_SetNone(type_);
    return nullptr;
  }
  PyObject* message = PyUnicode_FromStringAndSize(message_.data(),
                                                  static_cast<Py_ssize_t>(message_.size()));
  // Text that is not valid UTF-8 fails here, and the decoding error stays set in place of type_.
  if (message == nullptr) return nullptr;
  PyErr_SetObject(type_, message);
  Py_DECREF(message);
  return nullptr;
}

PyError engine_error_to_pyerr(const kx_common::DataError& error) {
  // Tested first, as the line below would turn a cancellation into a ValueError and replace the
  // signal handler's pending exception.
  if (error.kind() == kx_common::DataError::Kind::Cancelled) return PyError::interrupted();
  return PyError(error.is_out_of_memory() ? PyExc_MemoryError : PyExc_ValueError, error.display());
}

PyError json_error_to_pyerr(const kx_common::DataError& error) {
  return PyError(PyExc_ValueError, kx_common::json::invalid_payload_message(error));
}

PyError json_error_to_pyerr(const kx_common::json::Error& error) {
  return PyError(PyExc_ValueError, kx_common::json::invalid_payload_message(error));
}

}  // namespace kx_python
