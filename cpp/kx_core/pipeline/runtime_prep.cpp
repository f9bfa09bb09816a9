/*
 * Resolves per-symbol settings and columns into vectors ordered like the symbol list, and converts
 * the warm-up length into grid rows. A funding column that is absent yields a null array, whereas
 * one of the wrong type or a symbol without any bars is an error.
 */
#include "kx_core/pipeline/runtime_prep.h"

#include <arrow/record_batch.h>
#include <arrow/type.h>

#include <limits>

#include "kx_common/numbers.h"
#include "kx_core/pipeline/pricing.h"

namespace kx_core {

kx_common::Result<std::shared_ptr<arrow::DoubleArray>> resolve_funding_column(
    const arrow::RecordBatch& batch, const std::optional<std::string>& column,
    Warnings& warnings) {
  // Success with a null array, so callers must test the pointer as well as the result.
  if (!column) return std::shared_ptr<arrow::DoubleArray>();
  const auto found = batch.GetColumnByName(*column);
  if (found == nullptr) {
    warnings.push_back("funding rate column '" + *column + "' is missing; funding pnl disabled");
    return std::shared_ptr<arrow::DoubleArray>();
  }
  if (found->type_id() != arrow::Type::DOUBLE) {
    return kx_common::DataError::data("funding rate column '" + *column + "' must be Float64");
  }
  // The type check above is what makes this unchecked cast valid.
  return std::static_pointer_cast<arrow::DoubleArray>(found);
}

std::vector<VenueFees> collect_symbol_fees(const FeeConfig& fees,
                                           const std::vector<SymbolId>& symbols) {
  std::vector<VenueFees> collected;
  collected.reserve(symbols.size());
  for (const SymbolId symbol : symbols) collected.push_back(symbol_fees_lookup(fees, symbol));
  return collected;
}

kx_common::Result<std::vector<BarColumns>> collect_bar_columns(const std::vector<SymbolId>& symbols,
                                                               const SymbolBatches& exec_bars,
                                                               const SymbolBatches& bars) {
  std::vector<BarColumns> columns;
  columns.reserve(symbols.size());
  for (const SymbolId symbol : symbols) {
    auto found = exec_bars.find(symbol);
    if (found == exec_bars.end() || found->second == nullptr) {
      // `found` is redirected into the second map, so the code below reads whichever batch was
      // chosen.
      found = bars.find(symbol);
      if (found == bars.end() || found->second == nullptr) {
        return kx_common::DataError::data("missing bars for " + kx_data::symbol_id_debug(symbol));
      }
    }
    KX_ASSIGN_OR_RETURN(BarColumns view, BarColumns::from_batch(found->second));
    columns.push_back(std::move(view));
  }
  return columns;
}

uint32_t warmup_rows_for(uint32_t warmup_bars, const RunIntervals& intervals) {
  // The interval test also keeps zero out of the division below.
  if (!intervals.hybrid() || intervals.native_interval_ns <= 0) return warmup_bars;
  // Integer division: a signal interval of 3600 s over a native one of 60 s gives 60 steps, so 20
  // warm-up bars become 1200 rows.
  const auto steps = static_cast<uint64_t>(intervals.signal_interval_ns /
                                           intervals.native_interval_ns);
  const auto rows = kx_common::checked_mul(uint64_t{warmup_bars}, steps);
  constexpr uint64_t kMax = std::numeric_limits<uint32_t>::max();
  // Covers overflow of the 64-bit product as well as a product too large for the result: 100000000
  // bars at 60 steps make 6000000000 rows, above 4294967295.
  if (!rows || *rows > kMax) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(*rows);
}

}  // namespace kx_core
