#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "kx_data/store.h"
#include "kx_python/native_class.h"
#include "kx_python/py_error.h"

namespace kx_python {

// What a DataStore object owns: the paths it was opened with and the one opened back-end,
// shared with every engine call the object is passed to.
struct DataStoreValue {
  std::string data_root;
  std::string metadata_db;
  std::string dataset;  // "arrow_ipc" when an Arrow IPC store was opened
  std::shared_ptr<const kx_data::StoreBackend> store;
};

// Opens the back-end the optional paths choose: the Arrow IPC directory, else the single
// Parquet file, else the partitioned Parquet store under `data_root`. RuntimeError when it
// cannot be opened.
std::variant<DataStoreValue, PyError> open_data_store(std::string data_root,
                                                      std::string metadata_db,
                                                      std::string dataset,
                                                      std::optional<std::string> mega,
                                                      std::optional<std::string> arrow_dir);

using DataStoreClass = NativeClass<DataStoreValue>;
template <>
const ClassDefinition& DataStoreClass::definition();

inline PyObject* new_datastore_object(DataStoreValue&& value) {
  return DataStoreClass::wrap(std::move(value));
}
inline PyObject* new_datastore_object_of_type(DataStoreValue&& value, PyTypeObject* type) {
  return DataStoreClass::wrap_of_type(std::move(value), type);
}
inline auto extract_datastore_ref(PyObject* object) { return DataStoreClass::extract(object); }

}  // namespace kx_python
