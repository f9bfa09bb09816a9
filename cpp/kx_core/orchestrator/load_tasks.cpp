/*
 * Loads the bars of one symbol per call, either from the store's own data or from a named
 * provider, and pairs them with the symbol so that the caller can put them in a map. Both paths
 * pass the rows through the same sorting, range and duplicate filter before testing for emptiness,
 * so a returned batch has at least one row in the run's range. A small lookup of a symbol's closes
 * sits beside them.
 */
#include "kx_core/orchestrator/load_tasks.h"

#include <string>

#include "kx_data/sort_dedup.h"

namespace kx_core::orchestrator {

namespace {

using kx_common::DataError;
using kx_common::Result;

// What a store returned, kept to the run: stores and outside files may hold rows out of order,
// outside the range or twice, and every later phase takes the rows as the run's bars.
Result<BatchPtr> run_bars(const BatchPtr& loaded, const BacktestConfig& config) {
  return kx_data::sorted_unique_in_range(loaded, config.time_range.start, config.time_range.end);
}

// Signal and execution bars share this path; `kind` only changes the wording of the error for
// empty bars. The symbol is first translated to the provider's own ticker, and a failed
// translation ends the task before any bars are requested.
Result<SymbolBatch> load_provider_symbol(SymbolId symbol, const kx_data::StoreBackend& store,
                                         std::string_view source, std::string_view interval_label,
                                         const BacktestConfig& config, const char* kind) {
  KX_ASSIGN_OR_RETURN(std::string ticker, store.equivalent_symbol(symbol, source));
  KX_ASSIGN_OR_RETURN(BatchPtr loaded, store.load_provider_bars(source, ticker, interval_label,
                                                                config.time_range));
  KX_ASSIGN_OR_RETURN(BatchPtr batch, run_bars(loaded, config));
  // The filtered batch is tested, not the loaded one: if a provider returns 500 rows that all lie
  // outside the range, none remain and the task fails. The message names the symbol, ticker,
  // source and interval, to show which request came back empty.
  if (batch->num_rows() == 0) {
    return DataError::data("empty " + std::string(kind) + " bars for " +
                           kx_data::symbol_id_debug(symbol) + " (" + ticker + ") from " +
                           std::string(source) + "/" + std::string(interval_label));
  }
  return SymbolBatch{symbol, std::move(batch)};
}

}  // namespace

Result<SymbolBatch> load_symbol_bars_task(SymbolId symbol, const kx_data::StoreBackend& store,
                                          const BacktestConfig& config,
                                          int64_t load_interval_ns) {
  KX_ASSIGN_OR_RETURN(BatchPtr loaded,
                      store.load_bars_at(symbol, config.time_range, load_interval_ns));
  // Filtering before the row count means that a symbol with data only outside the range is
  // reported as empty.
  KX_ASSIGN_OR_RETURN(BatchPtr batch, run_bars(loaded, config));
  if (batch->num_rows() == 0) {
    return DataError::data("backtest received empty bar dataset for symbol " +
                           kx_data::symbol_id_debug(symbol));
  }
  return SymbolBatch{symbol, std::move(batch)};
}

Result<SymbolBatch> resolve_source_symbol_task(SymbolId symbol,
                                               const kx_data::StoreBackend& store,
                                               std::string_view source,
                                               std::string_view interval_label,
                                               const BacktestConfig& config) {
  return load_provider_symbol(symbol, store, source, interval_label, config, "signal");
}

Result<SymbolBatch> resolve_exec_symbol_task(SymbolId symbol, const kx_data::StoreBackend& store,
                                             std::string_view source,
                                             std::string_view interval_label,
                                             const BacktestConfig& config) {
  return load_provider_symbol(symbol, store, source, interval_label, config, "execution");
}

// Returns the "close" column of one symbol. An absent symbol, a null batch, a missing close and a
// close that is not Float64 all give null, so callers must test the result but can't tell these
// cases apart. The pointer shares ownership of the array, which therefore stays valid after the
// map is gone.
std::shared_ptr<arrow::DoubleArray> column_values_by_symbol(const SymbolBatches& bars,
                                                            SymbolId symbol) {
  const auto found = bars.find(symbol);
  if (found == bars.end() || found->second == nullptr) return nullptr;
  const auto close = found->second->GetColumnByName("close");
  // The type test is what makes the static cast on the next line valid.
  if (close == nullptr || close->type_id() != arrow::Type::DOUBLE) return nullptr;
  return std::static_pointer_cast<arrow::DoubleArray>(close);
}

}  // namespace kx_core::orchestrator
