#pragma once

#include <arrow/type_fwd.h>

#include <cstdint>
#include <string_view>

#include "kx_common/result.h"
#include "kx_data/metadata.h"
#include "kx_data/records.h"

namespace kx_data {

// The current UTC time in nanoseconds; Data "timestamp overflow" beyond the int64 range.
kx_common::Result<int64_t> current_time_nanos();

// Registers the version of a written batch in `db` and returns it: the batch's time range
// (batch_time_range), a new UUID v4, the options' dataset, now, the schema hash of the batch,
// its row count, [symbol], the options' source hash and metadata; `root` is recorded as the
// version's storage root.
kx_common::Result<DatasetVersion> register_written_version(const MetadataDb& db,
                                                           std::string_view root,
                                                           SymbolId symbol,
                                                           const arrow::RecordBatch& written,
                                                           const WriteOptions& options);

}  // namespace kx_data
