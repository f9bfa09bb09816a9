/*
 * Binds the arguments of a Python call to a Signature and converts them to C++ values, wording its
 * errors like CPython's own. extract_call_arguments fills the slots first, then the to_ functions
 * convert single slots, and wrap_argument_error adds the parameter name to a TypeError. Failure is
 * signalled by a pending Python exception plus false, so a caller should return nullptr at once.
 * Slots hold borrowed references and are valid only while the argument tuple and dict live.
 */
#include "kx_python/arguments.h"

#include <string>

#include "kx_data/store_support/path_components.h"
#include "kx_python/py_ref.h"

namespace kx_python {

namespace {

void raise_type_error(const std::string& message) {
  PyErr_SetString(PyExc_TypeError, message.c_str());
}

// One name gives 'a', two give 'a' and 'b', three give 'a', 'b', and 'c'; the comma before the
// last name appears from three names up.
std::string quoted_names(const std::vector<std::string_view>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      if (names.size() == 2) {
        out += " and ";
      } else {
        out += i + 1 == names.size() ? ", and " : ", ";
      }
    }
    out += '\'';
    out += names[i];
    out += '\'';
  }
  return out;
}

// With 1 required of 3 parameters and 5 given, the text reads "takes from 1 to 3 positional
// arguments but 5 were given"; with no optional parameters the range shrinks to one number.
void raise_too_many_positional(const Signature& signature, Py_ssize_t given) {
  std::string message = signature.display_name() + " takes ";
  if (signature.required == signature.parameters.size()) {
    message += std::to_string(signature.parameters.size());
  } else {
    message += "from " + std::to_string(signature.required) + " to " +
               std::to_string(signature.parameters.size());
  }
  message += " positional arguments but " + std::to_string(given) +
             (given == 1 ? " was given" : " were given");
  raise_type_error(message);
}

// The slot of the parameter named `key`, or -1.
Py_ssize_t parameter_index(const Signature& signature, PyObject* key) {
  for (size_t i = 0; i < signature.parameters.size(); ++i) {
    std::string_view name = signature.parameters[i];
    Py_ssize_t size = 0;
    const char* text = PyUnicode_Check(key) ? PyUnicode_AsUTF8AndSize(key, &size) : nullptr;
    // A key that is not a str, or has no UTF-8 form, cannot match a name. The error is cleared so
    // that the caller can raise its own about an unexpected keyword.
    if (text == nullptr) {
      PyErr_Clear();
      return -1;
    }
    if (std::string_view(text, static_cast<size_t>(size)) == name) {
      return static_cast<Py_ssize_t>(i);
    }
  }
  return -1;
}

// Every parameter of the module that names a file or directory.
constexpr std::string_view kPathParameters[] = {"data_root", "metadata_db", "mega",
                                                "arrow_dir", "csv_path",    "parquet_path"};

// Matching goes by name alone, whatever the signature, so a new path parameter gets the early
// check only once its name is in the list.
bool is_path_parameter(std::string_view name) {
  for (std::string_view path : kPathParameters) {
    if (name == path) return true;
  }
  return false;
}

// Refuses, as open() does, a path text with a NUL byte, which the system would cut short at
// it, and one too long for the file system, before the call does anything with it. Other
// faults of the argument are left to its conversion.
bool check_path_argument(PyObject* object) {
  // A nullptr here is an optional parameter that the call left out.
  if (object == nullptr || !PyUnicode_Check(object)) return true;
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(object, &size);
  if (data == nullptr) {
    // Returning true promises that no exception is pending; to_text meets the same failure again
    // and reports it there.
    PyErr_Clear();
    return true;
  }
  // Built with the explicit size, so the search sees bytes past a NUL instead of ending at it.
  const std::string_view text(data, static_cast<size_t>(size));
  if (text.find('\0') != std::string_view::npos) {
    PyErr_SetString(PyExc_ValueError, "embedded null byte");
    return false;
  }
  const auto fits = kx_data::check_path_length(std::string(text));
  if (fits.ok()) return true;
  const std::string message = fits.error().display();
  PyErr_SetString(PyExc_ValueError, message.c_str());
  return false;
}

// Serves the building of error messages, so a failing __str__ yields "?" and does not replace the
// error being reported.
std::string object_text(PyObject* object) {
  PyRef text = PyRef::steal(PyObject_Str(object));
  if (!text) {
    PyErr_Clear();
    return "?";
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(text.get(), &size);
  if (data == nullptr) {
    PyErr_Clear();
    return "?";
  }
  return std::string(data, static_cast<size_t>(size));
}

}  // namespace

std::string Signature::display_name() const {
  std::string name;
  if (!class_name.empty()) {
    name += class_name;
    name += '.';
  }
  name += function;
  name += "()";
  return name;
}

bool extract_call_arguments(const Signature& signature, PyObject* args, PyObject* kwargs,
                            std::span<PyObject*> slots) {
  // From here on nullptr means "not given"; the tests for duplicate and missing arguments both
  // rely on it.
  for (PyObject*& slot : slots) slot = nullptr;
  // PyTuple_Size returns -1 with an exception set when args is not a tuple, hence the negative
  // test.
  const Py_ssize_t given = args == nullptr ? 0 : PyTuple_Size(args);
  if (given < 0) return false;
  // Must precede the copy loop, which would otherwise write past the slots. The caller supplies at
  // least one slot per parameter.
  if (static_cast<size_t>(given) > signature.parameters.size()) {
    raise_too_many_positional(signature, given);
    return false;
  }
  for (Py_ssize_t i = 0; i < given; ++i) slots[static_cast<size_t>(i)] = PyTuple_GetItem(args, i);

  if (kwargs != nullptr) {
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(kwargs, &position, &key, &value)) {
      const Py_ssize_t index = parameter_index(signature, key);
      if (index < 0) {
        raise_type_error(signature.display_name() + " got an unexpected keyword argument '" +
                         object_text(key) + "'");
        return false;
      }
      PyObject*& slot = slots[static_cast<size_t>(index)];
      // A filled slot means that a positional argument already took this parameter, as in f(1,
      // a=2) where a comes first.
      if (slot != nullptr) {
        raise_type_error(signature.display_name() + " got multiple values for argument '" +
                         std::string(signature.parameters[static_cast<size_t>(index)]) + "'");
        return false;
      }
      slot = value;
    }
  }

  // Gathers all missing names before raising, so one message lists them together. Optional
  // parameters lie past `required` and are not looked at.
  std::vector<std::string_view> missing;
  for (size_t i = 0; i < signature.required; ++i) {
    if (slots[i] == nullptr) missing.push_back(signature.parameters[i]);
  }
  if (!missing.empty()) {
    raise_type_error(signature.display_name() + " missing " + std::to_string(missing.size()) +
                     " required positional " + (missing.size() == 1 ? "argument" : "arguments") +
                     ": " + quoted_names(missing));
    return false;
  }
  // Runs after binding has succeeded, so a malformed call gets its TypeError before any ValueError
  // about a path.
  for (size_t i = 0; i < signature.parameters.size(); ++i) {
    if (is_path_parameter(signature.parameters[i]) && !check_path_argument(slots[i])) {
      return false;
    }
  }
  return true;
}

void raise_cannot_convert(PyObject* object, std::string_view target) {
  PyRef type_name = PyRef::steal(PyType_GetName(Py_TYPE(object)));
  std::string name = type_name ? object_text(type_name.get()) : std::string("?");
  // A failed name lookup leaves its own exception, which is dropped in favour of the TypeError
  // below.
  if (!type_name) PyErr_Clear();
  raise_type_error("'" + name + "' object cannot be converted to '" + std::string(target) + "'");
}

bool to_text(PyObject* object, std::string& out) {
  if (!PyUnicode_Check(object)) {
    raise_cannot_convert(object, "PyString");
    return false;
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(object, &size);
  // A str with a lone surrogate ends here with UnicodeEncodeError, which is not a TypeError and so
  // passes through wrap_argument_error unchanged.
  if (data == nullptr) return false;
  out.assign(data, static_cast<size_t>(size));
  return true;
}

bool to_int64(PyObject* object, int64_t& out) {
  const long long value = PyLong_AsLongLong(object);
  // -1 is both a valid value and the error marker, so only a pending exception tells them apart.
  if (value == -1 && PyErr_Occurred()) return false;
  out = value;
  return true;
}

bool to_uint64(PyObject* object, uint64_t& out) {
  // PyLong_AsUnsignedLongLong accepts int objects only; going through __index__ first also admits
  // other integer-like types. Negative or too large values fail in the second step with
  // OverflowError.
  PyRef index = PyRef::steal(PyNumber_Index(object));
  if (!index) return false;
  const unsigned long long value = PyLong_AsUnsignedLongLong(index.get());
  if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
  out = value;
  return true;
}

bool to_text_list(PyObject* object, std::vector<std::string>& out) {
  // A str is itself a sequence of one-character strings, so without this test "AB" would be read
  // as "A" and "B".
  if (PyUnicode_Check(object)) {
    raise_type_error("Can't extract `str` to `Vec`");
    return false;
  }
  if (!PySequence_Check(object)) {
    raise_cannot_convert(object, "Sequence");
    return false;
  }
  const Py_ssize_t size = PySequence_Size(object);
  if (size < 0) return false;
  // Cleared only once the size is known; a failure further down leaves the items converted so far
  // in `out`.
  out.clear();
  out.reserve(static_cast<size_t>(size));
  for (Py_ssize_t i = 0; i < size; ++i) {
    PyRef item = PyRef::steal(PySequence_GetItem(object, i));
    if (!item) return false;
    std::string text;
    if (!to_text(item.get(), text)) return false;
    out.push_back(std::move(text));
  }
  return true;
}

bool convert_text_arguments(const Signature& signature, std::span<PyObject* const> slots,
                            std::initializer_list<std::string*> outs) {
  // Slots and parameters are walked in step with `outs`, so both need at least as many entries as
  // it has.
  size_t index = 0;
  for (std::string* out : outs) {
    if (!to_text(slots[index], *out)) {
      wrap_argument_error(signature.parameters[index]);
      return false;
    }
    ++index;
  }
  return true;
}

void wrap_argument_error(std::string_view parameter) {
  // Needs a pending exception; the callers reach this point only after a conversion has failed.
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  // Takes ownership of the three references and clears the indicator, so the Python calls below do
  // not run with an error pending.
  PyErr_Fetch(&type, &value, &traceback);
  // The fetched value may not be an exception instance yet, and it must be one to carry a
  // traceback or serve as a cause.
  PyErr_NormalizeException(&type, &value, &traceback);
  if (traceback != nullptr && value != nullptr) PyException_SetTraceback(value, traceback);
  std::string message = "argument '" + std::string(parameter) + "': " +
                        (value != nullptr ? object_text(value) : std::string());
  Py_XDECREF(type);
  Py_XDECREF(traceback);
  PyRef wrapped = PyRef::steal(PyObject_CallFunction(PyExc_TypeError, "s#", message.data(),
                                                     static_cast<Py_ssize_t>(message.size())));
  // The exception from the failed construction stays set; `value` is released here because no
  // cause will take it over.
  if (!wrapped) {
    Py_XDECREF(value);
    return;
  }
  if (value != nullptr) PyException_SetCause(wrapped.get(), value);  // steals `value`
  PyErr_SetObject(PyExc_TypeError, wrapped.get());
}

}  // namespace kx_python
