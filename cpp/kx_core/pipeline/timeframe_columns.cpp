/*
 * Builds coarser views of aligned bars from a list of buckets, each an inclusive range of fine
 * rows. One path yields a complete coarse data set: batches, own-rows masks and timestamps, all
 * with one entry per bucket. The other resamples the same way but spreads the values back over the
 * fine grid as extra named columns. Both pass each symbol's own-rows mask to the resampler along
 * with its bars.
 */
#include "kx_core/pipeline/timeframe_columns.h"

#include <arrow/builder.h>
#include <arrow/type.h>

#include <algorithm>
#include <utility>

#include "kx_common/arrow_util.h"
#include "kx_common/pool.h"
#include "kx_core/alignment/resample.h"

namespace kx_core {
namespace {

constexpr const char* kTimeframeColumns[] = {"open", "high", "low", "close", "volume"};

// Null means the symbol has no mask, whether its entry is absent or holds a null pointer. The
// pointer is borrowed from `aligned` and must not outlive it.
const arrow::BooleanArray* own_rows_of(const AlignedBars& aligned, SymbolId symbol) {
  const auto found = aligned.own_rows.find(symbol);
  return found == aligned.own_rows.end() ? nullptr : found->second.get();
}

}  // namespace

std::vector<SymbolId> aligned_symbols(const AlignedBars& aligned) {
  std::vector<SymbolId> symbols;
  symbols.reserve(aligned.bars.size());
  for (const auto& entry : aligned.bars) symbols.push_back(entry.first);
  // Sorting makes the result independent of the map's iteration order, and with it the order in
  // which later steps work and report failures.
  std::sort(symbols.begin(), symbols.end());
  return symbols;
}

kx_common::Result<SymbolBatches> resample_symbol_batches(const AlignedBars& aligned,
                                                         const std::vector<SymbolId>& symbols,
                                                         const BucketList& buckets) {
  // Each symbol must be present in aligned.bars, since at() has no fallback for a missing one.
  // Results come back by index, so results[i] belongs to symbols[i].
  auto results = kx_common::parallel_map(symbols.size(), [&](size_t i) {
    return alignment::resample_bars(aligned.bars.at(symbols[i]), buckets,
                                    own_rows_of(aligned, symbols[i]));
  });
  SymbolBatches coarse;
  coarse.reserve(symbols.size());
  for (size_t i = 0; i < symbols.size(); ++i) {
    // Errors are looked at only after all tasks are done, so the one returned depends on symbol
    // order and not on which task finished first.
    if (!results[i].ok()) return std::move(results[i]).error();
    coarse.emplace(symbols[i], std::move(results[i]).value());
  }
  return coarse;
}

kx_common::Result<std::unordered_map<SymbolId, std::shared_ptr<arrow::BooleanArray>>>
coarse_own_rows(const AlignedBars& aligned, const BucketList& buckets) {
  std::unordered_map<SymbolId, std::shared_ptr<arrow::BooleanArray>> coarse;
  for (const auto& [symbol, flags] : aligned.own_rows) {
    // The symbol gets no coarse entry, which own_rows_of reads the same way as a null mask.
    if (flags == nullptr) continue;
    arrow::BooleanBuilder builder;
    KX_ARROW_TRY(builder.Reserve(static_cast<int64_t>(buckets.size())));
    for (const BucketRange& bucket : buckets) {
      bool any_own = false;
      // bucket.last is inclusive, and the scan stops at the first own row: for rows 4 to 7 with
      // flags 0, 0, 1, 0 it ends after row 6 with true. Rows beyond the end of a short mask count
      // as not own.
      for (size_t row = bucket.first; row <= bucket.last && !any_own; ++row) {
        any_own = row < static_cast<size_t>(flags->length()) &&
                  flags->Value(static_cast<int64_t>(row));
      }
      // Appends without a capacity check, which holds because the Reserve above made room for one
      // value per bucket.
      builder.UnsafeAppend(any_own);
    }
    std::shared_ptr<arrow::BooleanArray> array;
    KX_ARROW_TRY(builder.Finish(&array));
    coarse.emplace(symbol, std::move(array));
  }
  return coarse;
}

kx_common::Result<AlignedBars> resample_aligned_bars(const AlignedBars& aligned,
                                                     const BucketList& buckets) {
  AlignedBars coarse;
  KX_ASSIGN_OR_RETURN(coarse.bars,
                      resample_symbol_batches(aligned, aligned_symbols(aligned), buckets));
  KX_ASSIGN_OR_RETURN(coarse.own_rows, coarse_own_rows(aligned, buckets));
  coarse.timestamps = alignment::coarse_grid_timestamps(buckets, aligned.timestamps);
  return coarse;
}

// Coarser bars' open, high, low, close and volume, each shown from the first fine row after its
// bucket closed.
kx_common::Status add_timeframe_columns(const std::string& label, int64_t length_ns,
                                        const AlignedBars& aligned,
                                        const std::vector<SymbolId>& symbols,
                                        MtfColumns& columns) {
  const BucketList buckets = alignment::resample_bucket_ranges(aligned.timestamps, length_ns);
  const size_t fine_length = aligned.timestamps.size();
  for (const SymbolId symbol : symbols) {
    KX_ASSIGN_OR_RETURN(BatchPtr coarse,
                        alignment::resample_bars(aligned.bars.at(symbol), buckets,
                                                 own_rows_of(aligned, symbol)));
    for (const char* name : kTimeframeColumns) {
      const auto column = coarse->GetColumnByName(name);
      // A missing or non-double column is passed over without an error, so a symbol can end up
      // with fewer than five columns for this label.
      if (column == nullptr || column->type_id() != arrow::Type::DOUBLE) continue;
      // Appending keeps the columns of timeframes added by earlier calls. If a later symbol fails,
      // those already added stay in `columns`.
      columns[symbol].emplace_back(
          label + "." + name,
          alignment::broadcast_to_fine_grid(static_cast<const arrow::DoubleArray&>(*column),
                                            buckets, fine_length));
    }
  }
  return kx_common::ok_status();
}

}  // namespace kx_core
