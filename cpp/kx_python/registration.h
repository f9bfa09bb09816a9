#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <span>
#include <variant>

namespace kx_python {

// One name the module exports: a class (its type object, made on first use) or a module
// function (its registration record).
struct ClassRegistration {
  PyTypeObject* (*type)();
};
using Registration = std::variant<ClassRegistration, PyMethodDef*>;

// Registers the entries in order: each sets the module attribute of its name and appends the
// name to the module's __all__ (created on the first registration). False with the Python error
// set when a step fails; the following entries are not registered.
bool register_all(PyObject* module, std::span<const Registration> entries);

}  // namespace kx_python
