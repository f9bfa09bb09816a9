#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kx_python {

// What a function or method accepts: every parameter by position or by keyword, the first
// `required` of them required.
struct Signature {
  std::string_view function;    // "run"; "__new__" for a constructor
  std::string_view class_name;  // empty for a module function
  std::span<const std::string_view> parameters;
  size_t required = 0;

  // How the messages name the callable: "run()" or "DataStore.__new__()".
  std::string display_name() const;
};

// Fills one slot per parameter with a borrowed reference from the call's positional tuple and
// keyword dict (either may be nullptr); an absent optional parameter leaves nullptr. On a call
// that does not bind, sets TypeError and returns false. A path parameter's text with a NUL
// byte, or too long for the file system, raises ValueError before the call does any work.
bool extract_call_arguments(const Signature& signature, PyObject* args, PyObject* kwargs,
                            std::span<PyObject*> slots);

// Conversions of one argument. On failure they set a Python exception and return false.
bool to_text(PyObject* object, std::string& out);
bool to_int64(PyObject* object, int64_t& out);
bool to_uint64(PyObject* object, uint64_t& out);
// A sequence of str; a str itself is refused.
bool to_text_list(PyObject* object, std::vector<std::string>& out);

// Sets TypeError "'{type}' object cannot be converted to '{target}'".
void raise_cannot_convert(PyObject* object, std::string_view target);

// After a failed conversion of `parameter`: a TypeError becomes TypeError "argument '{name}':
// {message}" caused by the first one; any other exception stays as it is.
void wrap_argument_error(std::string_view parameter);

// Converts slot i to text for each i < outs.size(), in parameter order; the first failure
// raises its TypeError naming the parameter.
bool convert_text_arguments(const Signature& signature, std::span<PyObject* const> slots,
                            std::initializer_list<std::string*> outs);

// Runs `convert(object)` and names `parameter` in its TypeError.
template <class Convert>
bool convert_argument(std::string_view parameter, Convert&& convert) {
  if (convert()) return true;
  wrap_argument_error(parameter);
  return false;
}

}  // namespace kx_python
