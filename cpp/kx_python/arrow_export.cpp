/*
 * Fills Arrow C structures on the stack and passes their addresses, as Python integers, to
 * pyarrow's import functions. An array travels as an array and schema pair, a batch as a stream
 * holding just that batch. The structures need to last only for the import call, which takes over
 * their contents.
 */
#include "kx_python/arrow_export.h"

#include <arrow/c/abi.h>
#include <arrow/c/bridge.h>

#include <cstdint>

#include "kx_common/error.h"
#include "kx_python/py_error.h"
#include "kx_python/py_ref.h"

namespace kx_python {

namespace {

// pyarrow.<class_name>._import_from_c
PyRef pyarrow_importer(const char* class_name) {
  PyRef pyarrow = PyRef::steal(PyImport_ImportModule("pyarrow"));
  if (!pyarrow) return {};
  PyRef type = PyRef::steal(PyObject_GetAttrString(pyarrow.get(), class_name));
  if (!type) return {};
  return PyRef::steal(PyObject_GetAttrString(type.get(), "_import_from_c"));
}

PyRef address_of(const void* structure) {
  return PyRef::steal(PyLong_FromUnsignedLongLong(reinterpret_cast<uintptr_t>(structure)));
}

// An importer that takes a structure over sets its release callback to null, so a callback still
// present means that ownership stayed here.
template <class Structure>
void release_if_still_owned(Structure& structure) {
  if (structure.release != nullptr) structure.release(&structure);
}

}  // namespace

PyObject* array_to_pyarrow(const std::shared_ptr<arrow::Array>& array) {
  PyRef importer = pyarrow_importer("Array");
  if (!importer) return nullptr;
  ArrowArray c_array{};
  ArrowSchema c_schema{};
  PyRef array_address = address_of(&c_array);
  PyRef schema_address = address_of(&c_schema);
  if (!array_address || !schema_address) return nullptr;

  arrow::Status exported = arrow::ExportArray(*array, &c_array, &c_schema);
  if (!exported.ok()) return engine_error_to_pyerr(kx_common::DataError::arrow(exported)).raise();
  PyRef imported = PyRef::steal(PyObject_CallFunctionObjArgs(
      importer.get(), array_address.get(), schema_address.get(), nullptr));
  // Runs whether or not the import succeeded; after a failure `imported` is empty and the function
  // returns nullptr with pyarrow's exception pending.
  release_if_still_owned(c_array);
  release_if_still_owned(c_schema);
  return imported.release();
}

PyObject* record_batch_to_pyarrow(const std::shared_ptr<arrow::RecordBatch>& batch) {
  PyRef importer = pyarrow_importer("RecordBatchReader");
  if (!importer) return nullptr;
  ArrowArrayStream c_stream{};
  PyRef stream_address = address_of(&c_stream);
  if (!stream_address) return nullptr;

  // The stream takes its schema from the batch itself, so the two cannot disagree.
  auto reader = arrow::RecordBatchReader::Make({batch}, batch->schema());
  if (!reader.ok()) {
    return engine_error_to_pyerr(kx_common::DataError::arrow(reader.status())).raise();
  }
  arrow::Status exported = arrow::ExportRecordBatchReader(*reader, &c_stream);
  if (!exported.ok()) return engine_error_to_pyerr(kx_common::DataError::arrow(exported)).raise();
  PyRef python_reader =
      PyRef::steal(PyObject_CallFunctionObjArgs(importer.get(), stream_address.get(), nullptr));
  release_if_still_owned(c_stream);
  if (!python_reader) return nullptr;
  // The stream holds one batch, so a single read yields all of it; the batch remains valid after
  // the reader is dropped.
  return PyObject_CallMethod(python_reader.get(), "read_next_batch", nullptr);
}

}  // namespace kx_python
