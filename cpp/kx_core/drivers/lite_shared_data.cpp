#include "kx_core/drivers/lite_shared_data.h"

#include <arrow/type.h>

#include <utility>

#include "kx_core/alignment/resample.h"
#include "kx_core/pipeline/intervals.h"
#include "kx_core/pipeline/timeframe_columns.h"

namespace kx_core {

kx_common::Result<std::optional<size_t>> pre_resample_to_signal_interval(
    const BacktestConfig& config, SharedRunData& shared) {
  AlignedBars& aligned = shared.data.aligned;
  // The same step and interval as the lite run derives, so it finds nothing left to resample.
  const int64_t signal_ns = signal_interval_ns(config);
  if (signal_ns <= grid_step_ns(aligned.timestamps)) return std::optional<size_t>();

  const BucketList buckets = alignment::resample_bucket_ranges(aligned.timestamps, signal_ns);
  KX_ASSIGN_OR_RETURN(AlignedBars coarse, resample_aligned_bars(aligned, buckets));
  // Left on the fine grid, coarse bar i would read the series' value at fine row i.
  for (auto& [name, column] : shared.exo_columns) {
    if (column == nullptr || column->type_id() != arrow::Type::DOUBLE || column->length() == 0) {
      continue;
    }
    column = alignment::gather_f64_clamped(buckets, static_cast<const arrow::DoubleArray&>(*column));
  }
  aligned = std::move(coarse);
  return std::optional<size_t>(buckets.size());
}

}  // namespace kx_core
