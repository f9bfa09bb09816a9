#pragma once

#include <arrow/array.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kx_common/result.h"
#include "kx_core/pipeline/aligned_data.h"
#include "kx_core/pipeline/buckets.h"

namespace kx_core::alignment {

// Buckets of `interval_ns` (> 0) counted from the epoch, keyed by timestamp / interval_ns
// truncated toward zero; a new bucket starts wherever the key changes between neighbours.
BucketList resample_bucket_ranges(std::span<const int64_t> timestamps, int64_t interval_ns);

// One row per bucket, same schema. `own_rows` (none: every row is the symbol's own) says which
// fine rows carry the symbol's own bar: volumes and trade counts sum, and the vwap weighs, only
// those rows.
kx_common::Result<BatchPtr> resample_bars(const BatchPtr& batch, const BucketList& buckets,
                                          const arrow::BooleanArray* own_rows = nullptr);

// A coarse value becomes visible from the first fine row after its bucket closed; the rows of
// the first bucket, and of buckets after a null coarse value, are NaN.
std::shared_ptr<arrow::DoubleArray> broadcast_to_fine_grid(const arrow::DoubleArray& coarse,
                                                           const BucketList& buckets,
                                                           size_t fine_length);
inline std::shared_ptr<arrow::DoubleArray> broadcast_prev_bucket(const arrow::DoubleArray& coarse,
                                                                 const BucketList& buckets,
                                                                 size_t fine_length) {
  return broadcast_to_fine_grid(coarse, buckets, fine_length);
}

// A coarse value only at the last fine row of its bucket; null (or NaN) elsewhere.
std::shared_ptr<arrow::DoubleArray> place_at_bucket_ends(const arrow::DoubleArray& coarse,
                                                         const BucketList& buckets,
                                                         size_t fine_length);

using LabelledColumns = std::vector<std::pair<std::string, std::shared_ptr<arrow::DoubleArray>>>;
// Each column's value at every bucket's first row.
kx_common::Result<LabelledColumns> first_row_per_bucket(const LabelledColumns& columns,
                                                        const BucketList& buckets);

// For every fine row, the index of its bucket.
std::vector<uint64_t> bucket_of_row(size_t fine_length, const BucketList& buckets);

// For every bucket, the grid timestamp of its last row.
std::vector<int64_t> coarse_grid_timestamps(const BucketList& buckets,
                                            std::span<const int64_t> grid);

// One value per bucket: the value at the bucket's last row, clamped to the array's last row
// (a null there stays null).
std::shared_ptr<arrow::DoubleArray> gather_f64_clamped(const BucketList& buckets,
                                                       const arrow::DoubleArray& values);

}  // namespace kx_core::alignment
