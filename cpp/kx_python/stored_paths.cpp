/*
 * Attaches simulated paths to a result dict as one flat array plus the step count needed to split
 * it again.
 */
#include "kx_python/stored_paths.h"

#include <arrow/array.h>
#include <arrow/buffer.h>

#include <memory>

#include "kx_common/flatten_paths.h"
#include "kx_python/arrow_export.h"
#include "kx_python/entry_support.h"
#include "kx_python/python_values.h"

namespace kx_python {

namespace {

PyObject* paths_to_pyarrow(const std::vector<std::vector<double>>& paths) {
  auto flat = value_or_raise(kx_common::flatten_paths(paths));
  if (!flat) return nullptr;
  // The size is read before the next line moves the vector's contents into the buffer.
  const auto length = static_cast<int64_t>(flat->size());
  auto values = arrow::Buffer::FromVector(std::move(*flat));
  return array_to_pyarrow(std::make_shared<arrow::DoubleArray>(length, std::move(values)));
}

}  // namespace

bool set_stored_paths(PyObject* dict,
                      const std::optional<std::vector<std::vector<double>>>& paths) {
  if (!paths) {
    return dict_set_str_object(dict, "paths", Py_NewRef(Py_None)) &&
           dict_set_str_object(dict, "paths_n_steps", Py_NewRef(Py_None));
  }
  // The check avoids calling front on an empty list. Three paths of 5 values give an array of 15
  // and a step count of 5, so path 2, counted from 0, starts at index 10.
  const uint64_t steps = paths->empty() ? 0 : paths->front().size();
  PyObject* array = paths_to_pyarrow(*paths);
  if (array == nullptr) return false;
  return dict_set_str_object(dict, "paths", array) &&
         dict_set_str_int(dict, "paths_n_steps", steps);
}

}  // namespace kx_python
