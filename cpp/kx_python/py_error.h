#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string>

#include "kx_common/error.h"
#include "kx_common/json/error.h"

namespace kx_python {

// A Python exception still to be raised: its type and its already formatted message. Holding no
// Python object, it can be made while the interpreter lock is released; the exception object is
// created by raise(), with the lock held.
class PyError {
 public:
  // `type` is one of the interpreter's built-in exception types (PyExc_ValueError, ...).
  PyError(PyObject* type, std::string message) : type_(type), message_(std::move(message)) {}

  PyObject* type() const { return type_; }
  const std::string& message() const { return message_; }

  // The exception of a signal handler that interrupted the work: already set by without_gil and
  // left in place (KeyboardInterrupt should it be missing).
  static PyError interrupted() {
    PyError error(PyExc_KeyboardInterrupt, "");
    error.interrupted_ = true;
    return error;
  }

  // Sets the exception; returns nullptr for an entry point to return.
  PyObject* raise() const;

 private:
  PyObject* type_;
  std::string message_;
  bool interrupted_ = false;
};

// An engine failure: ValueError with the error's display text (MemoryError when an allocation
// failed); work stopped by a signal raises that signal's exception.
PyError engine_error_to_pyerr(const kx_common::DataError& error);
// A JSON text that does not read, or a result that does not write: ValueError
// "invalid json payload: " and the reader's or writer's message.
PyError json_error_to_pyerr(const kx_common::DataError& error);
PyError json_error_to_pyerr(const kx_common::json::Error& error);

}  // namespace kx_python
