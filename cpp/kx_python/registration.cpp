/*
 * Exports classes and functions from an extension module, each under the name the object itself
 * carries. register_all picks the matching register_one for an entry, which obtains the Python
 * object, and add_named then lists the name and binds the attribute. The loop stops at the first
 * failure, and entries registered before it stay in the module.
 */
#include "kx_python/registration.h"

#include "kx_python/boundary.h"
#include "kx_python/py_ref.h"

namespace kx_python {

namespace {

bool append_to_all(PyObject* module, PyObject* name) {
  PyRef all = PyRef::steal(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    // Only a missing __all__ is answered with a new list; another lookup error goes back to the
    // caller.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
    PyErr_Clear();
    all = PyRef::steal(PyList_New(0));
    if (!all || PyObject_SetAttrString(module, "__all__", all.get()) != 0) return false;
  }
  if (PyList_Append(all.get(), name) != 0) panic("could not append __name__ to __all__");
  return true;
}

bool add_named(PyObject* module, PyObject* object) {
  PyRef name = PyRef::steal(PyObject_GetAttrString(object, "__name__"));
  if (!name) return false;
  if (!append_to_all(module, name.get())) return false;
  return PyObject_SetAttr(module, name.get(), object) == 0;
}

bool register_one(PyObject* module, const ClassRegistration& entry) {
  return add_named(module, reinterpret_cast<PyObject*>(entry.type()));
}

bool register_one(PyObject* module, PyMethodDef* definition) {
  PyRef module_name = PyRef::steal(PyModule_GetNameObject(module));
  if (!module_name) return false;
  // The function object keeps a pointer to the definition, not a copy, so the record must outlive
  // it.
  PyRef function = PyRef::steal(PyCFunction_NewEx(definition, module, module_name.get()));
  if (!function) return false;
  return add_named(module, function.get());
}

}  // namespace

bool register_all(PyObject* module, std::span<const Registration> entries) {
  for (const Registration& entry : entries) {
    const bool done =
        std::visit([module](const auto& value) { return register_one(module, value); }, entry);
    if (!done) return false;
  }
  return true;
}

}  // namespace kx_python
