#pragma once

#include <string>

#include "kx_data/records.h"

namespace kx_data {

// WriteOptions { dataset: "bars_1m", source_hash: "...", metadata: {...}, set_active: true,
// overwrite_existing: false, skip_legacy_write: false }, the metadata as compact JSON.
std::string write_options_debug(const WriteOptions& options);

}  // namespace kx_data
