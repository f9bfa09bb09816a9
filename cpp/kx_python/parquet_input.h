#pragma once

#include <memory>
#include <string>

#include "kx_data/mock_store.h"

namespace kx_python {

// Reads a whole Parquet file (all columns, all row groups, in file order) into one batch and
// serves it from an in-memory store reporting `version_id` as its data version. nullptr with
// ValueError set when the file cannot be opened, is not Parquet, does not decode or has no
// batch at all.
std::shared_ptr<const kx_data::MockDataStore> read_parquet_store(const std::string& path,
                                                                 const std::string& version_id);

}  // namespace kx_python
