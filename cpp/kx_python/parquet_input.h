#pragma once

#include <string>
#include <variant>

#include "kx_data/store.h"

namespace kx_python {

// Reads a whole Parquet file (all columns, all row groups, in file order) into one batch, or
// gives the text of the ValueError that refuses it: the file cannot be opened, is not Parquet,
// does not decode, has no batch at all, or its batches do not join.
std::variant<kx_data::BatchPtr, std::string> read_parquet_file(const std::string& path);

}  // namespace kx_python
