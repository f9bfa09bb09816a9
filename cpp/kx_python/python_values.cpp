/*
 * Helpers that make Python strings, dict entries, tuples and calls from native values. New
 * references go straight into a PyRef, so early returns release them. The JSON functions form a
 * chain: json_loads imports the module, json_loads_text looks up its "loads", and
 * call_with_one_str makes the call.
 */
#include "kx_python/python_values.h"

#include "kx_python/boundary.h"

namespace kx_python {

namespace {

// A failure that Python reported without setting an exception.
void ensure_error_set() {
  // Callers return null to the interpreter on failure, which must not happen without an exception
  // set. An exception already pending is left as it is.
  if (!PyErr_Occurred()) {
    PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
  }
}

}  // namespace

// The length is passed explicitly, so the text needs no terminator and may contain zero bytes; it
// must be valid UTF-8.
PyRef new_str(std::string_view text) {
  return PyRef::steal(
      PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

PyRef call_with_one_str(PyObject* callable, std::string text, PyObject* kwargs) {
  PyRef argument = new_str(text);
  // Frees the native copy before the call, so a large JSON text is not held twice while it is
  // being parsed.
  text = std::string();  // the native text is not needed past this point
  if (!argument) return {};
  PyRef arguments = PyRef::steal(PyTuple_New(1));
  if (!arguments) {
    PyErr_Print();
    panic("Python API call failed");
  }
  // PyTuple_SetItem steals the reference, hence release() and not get().
  PyTuple_SetItem(arguments.get(), 0, argument.release());
  PyRef result = PyRef::steal(PyObject_Call(callable, arguments.get(), kwargs));
  if (!result) ensure_error_set();
  return result;
}

PyRef json_loads_text(PyObject* json_module, std::string text) {
  PyRef loads = PyRef::steal(PyObject_GetAttrString(json_module, "loads"));
  if (!loads) return {};
  return call_with_one_str(loads.get(), std::move(text));
}

PyRef json_loads(std::string text) {
  PyRef json_module = PyRef::steal(PyImport_ImportModule("json"));
  if (!json_module) return {};
  return json_loads_text(json_module.get(), std::move(text));
}

// The unsigned conversion keeps the full range exact, up to 18446744073709551615.
bool dict_set_str_int(PyObject* dict, std::string_view key, uint64_t value) {
  PyRef key_object = new_str(key);
  if (!key_object) return false;
  PyRef value_object = PyRef::steal(PyLong_FromUnsignedLongLong(value));
  if (!value_object) return false;
  return PyDict_SetItem(dict, key_object.get(), value_object.get()) == 0;
}

bool dict_set_str_object(PyObject* dict, std::string_view key, PyObject* value) {
  PyRef owned = PyRef::steal(value);
  // Callers pass what they just made; when making it failed, that error is the result.
  if (!owned) {
    ensure_error_set();
    return false;
  }
  PyRef key_object = new_str(key);
  if (!key_object) return false;
  // PyDict_SetItem adds references of its own, so both local ones are dropped on return, whether
  // or not it succeeded.
  return PyDict_SetItem(dict, key_object.get(), owned.get()) == 0;
}

PyRef pair_to_tuple(PyObject* first, PyObject* second) {
  // Both are taken over before either is checked, so when one is null the other is still released.
  PyRef owned_first = PyRef::steal(first);
  PyRef owned_second = PyRef::steal(second);
  if (!owned_first || !owned_second) return {};  // the failed creation set the error
  PyRef pair = PyRef::steal(PyTuple_New(2));
  if (!pair) return {};
  PyTuple_SetItem(pair.get(), 0, owned_first.release());
  PyTuple_SetItem(pair.get(), 1, owned_second.release());
  return pair;
}

PyRef progress_callback_args(std::string_view stage, uint64_t count, double fraction,
                             std::string_view message) {
  // The "#" formats read a pointer and a Py_ssize_t length, "K" an unsigned long long and "d" a
  // double, which is why the casts must match. Stage "load", count 3, fraction 0.5 and message
  // "ok" give ("load", 3, 0.5, "ok").
  return PyRef::steal(Py_BuildValue("(s#Kds#)", stage.data(),
                                    static_cast<Py_ssize_t>(stage.size()),
                                    static_cast<unsigned long long>(count), fraction,
                                    message.data(), static_cast<Py_ssize_t>(message.size())));
}

}  // namespace kx_python
