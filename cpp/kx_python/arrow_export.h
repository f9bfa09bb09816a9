#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <arrow/array.h>
#include <arrow/record_batch.h>

#include <memory>

namespace kx_python {

// Hands Arrow data to pyarrow through the Arrow C data and C stream interfaces: the pyarrow
// objects hold new references to the same buffers, nothing is copied, and they stay valid after
// the engine value is gone. pyarrow and its import function are looked up before anything is
// exported, and an exported structure that pyarrow did not take is released, so a failure never
// leaks buffers. Return nullptr with the Python exception set on failure.
PyObject* array_to_pyarrow(const std::shared_ptr<arrow::Array>& array);
PyObject* record_batch_to_pyarrow(const std::shared_ptr<arrow::RecordBatch>& batch);

}  // namespace kx_python
