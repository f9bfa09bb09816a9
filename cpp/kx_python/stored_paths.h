#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <optional>
#include <vector>

namespace kx_python {

// Completes a simulation's result dict with its stored paths: "paths" as one pyarrow Float64
// array holding every path one after the other (the array owns the joined values, so pyarrow
// receives them without a further copy) and "paths_n_steps" as the length of one path; both
// None when no paths were kept. False with the Python error set on failure.
bool set_stored_paths(PyObject* dict,
                      const std::optional<std::vector<std::vector<double>>>& paths);

}  // namespace kx_python
