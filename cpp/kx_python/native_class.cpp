/*
 * Builds a Python type object from a class definition. The slots are collected in a local vector,
 * ended by a zero entry, and handed to PyType_FromSpec together with a name that stays allocated.
 * Deallocation and construction are filled in for every class, the other slots only when the
 * definition supplies them.
 */
#include "kx_python/native_class.h"

#include <list>
#include <string>
#include <vector>

#include "kx_python/py_ref.h"

namespace kx_python {

namespace {

// Without this slot a class would inherit object's own creation, and calling it would give an
// instance whose storage was never filled.
PyObject* no_constructor(PyTypeObject* type, PyObject*, PyObject*) {
  PyRef name = PyRef::steal(PyType_GetName(type));
  if (!name) return nullptr;
  PyErr_Format(PyExc_TypeError, "No constructor defined for %U", name.get());
  return nullptr;
}

}  // namespace

PyTypeObject* create_class_type(const ClassDefinition& definition, Py_ssize_t basic_size,
                                destructor dealloc) {
  std::vector<PyType_Slot> slots;
  slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(dealloc)});
  slots.push_back({Py_tp_new, definition.constructor != nullptr
                                  ? reinterpret_cast<void*>(definition.constructor)
                                  : reinterpret_cast<void*>(no_constructor)});
  if (definition.doc != nullptr) {
    slots.push_back({Py_tp_doc, const_cast<char*>(definition.doc)});
  }
  // The type keeps pointing at the property and method tables instead of copying them, so both
  // must live as long as it does.
  if (definition.properties != nullptr) slots.push_back({Py_tp_getset, definition.properties});
  if (definition.methods != nullptr) slots.push_back({Py_tp_methods, definition.methods});
  if (definition.repr != nullptr) {
    slots.push_back({Py_tp_repr, reinterpret_cast<void*>(definition.repr)});
  }
  slots.push_back({0, nullptr});

  // The interpreter keeps pointing at the type's name after creation, so it must outlive the
  // type. A dotted name gives the type its __module__; "builtins" keeps the bare class name in
  // the type's text forms.
  static std::list<std::string> type_names;
  // A list never moves its elements, so the pointers taken from earlier names stay valid as more
  // classes are added.
  const std::string& type_name =
      type_names.emplace_back(std::string("builtins.") + definition.name);
  PyType_Spec spec = {
      .name = type_name.c_str(),
      .basicsize = static_cast<int>(basic_size),
      .itemsize = 0,
      .flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
      .slots = slots.data(),
  };
  PyObject* type = PyType_FromSpec(&spec);
  if (type == nullptr) {
    PyErr_Clear();
    panic(std::string("failed to create type object for ") + definition.name);
  }
  return reinterpret_cast<PyTypeObject*>(type);
}

}  // namespace kx_python
