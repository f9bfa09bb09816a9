#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <exception>
#include <string>

namespace kx_python {

// The exception raised for an internal failure caught at the boundary (a subclass of
// BaseException, so ordinary `except Exception` handlers do not swallow it). Borrowed.
PyObject* panic_exception_type();

// Sets the panic exception with `message`; returns nullptr for the caller to return.
PyObject* raise_panic(const std::string& message);

// Runs an entry-point body; a C++ exception escaping it becomes the panic exception, so that
// nothing unwinds into the interpreter.
template <typename F>
PyObject* guarded(F&& body) noexcept {
  try {
    return body();
  } catch (const std::exception& error) {
    return raise_panic(error.what());
  } catch (...) {
    return raise_panic("unknown internal error");
  }
}

}  // namespace kx_python
