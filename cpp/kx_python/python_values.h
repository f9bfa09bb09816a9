#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "kx_python/py_ref.h"

namespace kx_python {

// Small helpers over Python values, used with the interpreter lock held. Each returns an empty
// reference or false with the Python exception set on failure.

// Calls `callable` with one new str made from `text` and the optional keyword dict.
PyRef call_with_one_str(PyObject* callable, std::string text, PyObject* kwargs = nullptr);

// json_module.loads(text).
PyRef json_loads_text(PyObject* json_module, std::string text);
// The same with the `json` module imported (the interpreter's module cache keeps it cheap).
PyRef json_loads(std::string text);
// json_loads of the compact text `serialize` writes of `record`.
template <class Record>
PyRef serialized_json_loads(void (*serialize)(std::string&, const Record&),
                            const Record& record) {
  std::string text;
  serialize(text, record);
  return json_loads(std::move(text));
}

bool dict_set_str_int(PyObject* dict, std::string_view key, uint64_t value);
// Stores `value` under `key` and consumes the caller's reference to `value`, whether the store
// succeeded or not. A null `value` (its creation failed) stores nothing and returns false.
bool dict_set_str_object(PyObject* dict, std::string_view key, PyObject* value);

// A 2-tuple of the two objects; consumes both references, also on failure.
PyRef pair_to_tuple(PyObject* first, PyObject* second);

// The arguments of a progress callback: (stage, count, fraction, message).
PyRef progress_callback_args(std::string_view stage, uint64_t count, double fraction,
                             std::string_view message);

PyRef new_str(std::string_view text);

}  // namespace kx_python
