/*
 * Describes a written batch as a dataset version and records it in the metadata database. Deriving
 * the time range, the UUID and the creation time can each fail, and each returns before
 * register_version is called, so such a failure registers nothing.
 */
#include "kx_data/store_support/version_registration.h"

#include <arrow/api.h>

#include <chrono>

#include "kx_common/uuid.h"
#include "kx_data/schema.h"
#include "kx_data/store_support/batch_range.h"

namespace kx_data {

using kx_common::DataError;
using kx_common::Result;

Result<int64_t> current_time_nanos() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // Split into whole seconds and a remainder so that the scaling to nanoseconds can be checked:
  // 1.5 s becomes 1 and 500000000, then 1500000000.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  const int64_t subsecond = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                since_epoch - seconds).count();
  int64_t nanos = 0;
  if (__builtin_mul_overflow(static_cast<int64_t>(seconds.count()), int64_t{1'000'000'000},
                             &nanos) ||
      __builtin_add_overflow(nanos, subsecond, &nanos)) {
    return DataError::data("timestamp overflow");
  }
  return nanos;
}

Result<DatasetVersion> register_written_version(const MetadataDb& db, std::string_view root,
                                                SymbolId symbol,
                                                const arrow::RecordBatch& written,
                                                const WriteOptions& options) {
  DatasetVersion version;
  // Also turns away a batch without rows, or with only null timestamps, before anything else is
  // done.
  KX_ASSIGN_OR_RETURN(version.time_range, batch_time_range(written));
  KX_ASSIGN_OR_RETURN(version.id, kx_common::uuid_v4());
  version.dataset = options.dataset;
  KX_ASSIGN_OR_RETURN(version.created_at, current_time_nanos());
  version.schema_hash = compute_schema_hash(*written.schema());
  version.row_count = static_cast<uint64_t>(written.num_rows());
  version.symbols = {symbol};
  version.source_hash = options.source_hash;
  version.metadata = options.metadata;
  // Comes last, when every field is filled in; the version is returned only if this succeeds.
  KX_TRY(db.register_version(options.dataset, version, root, options.set_active));
  return version;
}

}  // namespace kx_data
