#pragma once

// Coarser views of aligned bars: every symbol resampled over one bucket list, and the columns of
// an extra timeframe. No events are logged here; the callers report what they did.

#include <arrow/array.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "kx_common/result.h"
#include "kx_core/pipeline/aligned_data.h"
#include "kx_core/pipeline/buckets.h"
#include "kx_core/pipeline/run_context.h"

namespace kx_core {

// The symbols of the aligned bars in ascending order.
std::vector<SymbolId> aligned_symbols(const AlignedBars& aligned);

// Every symbol's batch resampled over `buckets`, in parallel on the current pool; the first
// failure in `symbols` order is returned.
kx_common::Result<SymbolBatches> resample_symbol_batches(const AlignedBars& aligned,
                                                         const std::vector<SymbolId>& symbols,
                                                         const BucketList& buckets);

// Per symbol with an own-rows mask, which buckets hold at least one of its own bars.
kx_common::Result<std::unordered_map<SymbolId, std::shared_ptr<arrow::BooleanArray>>>
coarse_own_rows(const AlignedBars& aligned, const BucketList& buckets);

// The aligned bars at the coarser grid of `buckets`: every symbol's batch and own-rows mask
// resampled, each bucket stamped with the grid timestamp of its last row.
kx_common::Result<AlignedBars> resample_aligned_bars(const AlignedBars& aligned,
                                                     const BucketList& buckets);

// Appends "{label}.open" ... "{label}.volume" of bars `length_ns` long to every symbol's
// columns: each coarse value shown from the first fine row after its bucket closed.
kx_common::Status add_timeframe_columns(const std::string& label, int64_t length_ns,
                                        const AlignedBars& aligned,
                                        const std::vector<SymbolId>& symbols,
                                        MtfColumns& columns);

}  // namespace kx_core
