#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace kx_python {

// The exception raised for an internal failure caught at the boundary (a subclass of
// BaseException, so ordinary `except Exception` handlers do not swallow it). Borrowed.
PyObject* panic_exception_type();

// Sets the panic exception with `message`; returns nullptr for the caller to return.
PyObject* raise_panic(const std::string& message);

// An internal failure that cannot be reported otherwise; the boundary raises it as the panic
// exception with `message`.
[[noreturn]] inline void panic(const std::string& message) { throw std::runtime_error(message); }

// Runs an entry-point body; a C++ exception escaping it becomes the panic exception (an allocation
// that failed, MemoryError), so that nothing unwinds into the interpreter.
template <typename F>
auto guarded(F&& body) noexcept -> decltype(body()) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    // Running out of memory outside engine work (converting a large result, say).
    PyErr_NoMemory();
  } catch (const std::exception& error) {
    raise_panic(error.what());
  } catch (...) {
    raise_panic("unknown internal error");
  }
  if constexpr (std::is_pointer_v<decltype(body())>) {
    return nullptr;
  } else {
    return -1;  // the int-returning slots report failure with -1
  }
}

}  // namespace kx_python
