// Exogenous series laid on the master grid, and the per-symbol exogenous source bars.

#include <string>
#include <utility>

#include "kx_common/arrow_debug.h"
#include "kx_common/log.h"
#include "kx_core/alignment/asof.h"
#include "kx_core/alignment/gather.h"
#include "kx_core/alignment/sort_rows.h"
#include "kx_core/orchestrator/orchestrator.h"
#include "kx_core/pipeline/intervals.h"
#include "kx_core/pipeline/phase_clock.h"
#include "kx_data/sort_dedup.h"

namespace kx_core::orchestrator {

namespace {

using kx_common::DataError;
using kx_common::Result;

// One series' Float64 columns joined as of the grid into `columns`. Its rows are sorted first
// (stably, so of equal timestamps the later row wins): stores may return file order.
kx_common::Status join_series(const std::string& name, const BatchPtr& loaded,
                              const std::vector<int64_t>& grid, ExoColumns& columns) {
  const auto timestamps = alignment::first_column_named(*loaded, "timestamp");
  if (timestamps == nullptr) {
    return DataError::data("exo '" + name + "' missing 'timestamp' column");
  }
  // This check makes the static casts to TimestampArray below valid; a timestamp column of another
  // type or unit is refused, not converted.
  if (!alignment::is_nanosecond_timestamp(*timestamps)) {
    return DataError::data("exo '" + name + "' timestamp is not i64 nanos");
  }
  KX_ASSIGN_OR_RETURN(BatchPtr series,
                      alignment::sort_rows_by_timestamp(
                          loaded, static_cast<const arrow::TimestampArray&>(*timestamps)));
  // The times are read from the sorted batch and not from `loaded`, so that each time still
  // belongs to the same row as the values joined below.
  const auto series_times = alignment::timestamp_values(static_cast<const arrow::TimestampArray&>(
      *alignment::first_column_named(*series, "timestamp")));
  const auto& schema = *series->schema();
  for (int i = 0; i < schema.num_fields(); ++i) {
    const std::string& column_name = schema.field(i)->name();
    if (column_name == "timestamp") continue;
    // The name comes from this batch's own schema, so a null result means that it occurs more than
    // once: Arrow's lookup by name returns a column only when the name is unique.
    const auto column = series->GetColumnByName(column_name);
    if (column == nullptr) {
      return DataError::data("exo '" + name + "' missing column '" + column_name + "'");
    }
    // The cast to DoubleArray below is unchecked, so any other type has to stop here. One integer
    // column is enough to fail the whole series.
    if (column->type_id() != arrow::Type::DOUBLE) {
      return DataError::data("exo '" + name + "." + column_name + "' must be Float64, got " +
                             kx_common::arrow_type_debug(*column->type()));
    }
    KX_ASSIGN_OR_RETURN(auto joined,
                        alignment::asof_join_f64(
                            series_times, static_cast<const arrow::DoubleArray&>(*column), grid));
    // Keys join the series and column names: column "value" of series "rates" becomes
    // "exo.rates.value". Assignment replaces an existing entry, so a series listed twice leaves
    // one set of columns.
    columns["exo." + name + "." + column_name] = std::move(joined);
  }
  // One is subtracted for the timestamp column, which is not injected: a batch with a timestamp
  // and two value columns logs 2.
  KX_INFO(kOrchestratorTarget, "exo data aligned to bar grid", {"exo_name", name},
          {"exo_rows", series->num_rows()}, {"injected_columns", series->num_columns() - 1});
  return kx_common::ok_status();
}

}  // namespace

Result<ExoColumns> align_exo_to_bar_grid(const BacktestConfig& config,
                                         const kx_data::StoreBackend& store,
                                         const std::vector<int64_t>& grid) {
  ExoColumns columns;
  // The series all write into one map, and the first that fails to load or join discards what was
  // gathered so far. With no series configured the result is an empty map, not an error.
  for (const std::string& name : config.exo_data) {
    KX_ASSIGN_OR_RETURN(BatchPtr loaded, store.load_exo(name, config.time_range));
    KX_TRY(join_series(name, loaded, grid, columns));
  }
  return columns;
}

Result<ExoSourceBatches> load_exo_sources(const BacktestConfig& config,
                                          const kx_data::StoreBackend& store) {
  ExoSourceBatches sources;
  if (config.exo_sources.empty()) return sources;
  const std::string label = interval_label(config.bar_interval);
  for (const auto& [symbol, source] : config.exo_sources) {
    const auto& [provider, ticker] = source;
    KX_ASSIGN_OR_RETURN(BatchPtr batch,
                        store.load_provider_bars(provider, ticker, label, config.time_range));
    KX_INFO(kOrchestratorTarget, "loaded exo source batch", {"symbol", symbol},
            {"provider", provider}, {"ticker", ticker}, {"exo_rows", batch->num_rows()});
    // The row count logged above is taken before this step, so it can exceed the number of rows
    // kept once those out of range or repeated are dropped. A source left with no rows is still
    // stored, whereas empty signal or execution bars are an error.
    KX_ASSIGN_OR_RETURN(BatchPtr kept, kx_data::sorted_unique_in_range(
                                           batch, config.time_range.start, config.time_range.end));
    sources.emplace(symbol, std::move(kept));
  }
  return sources;
}

}  // namespace kx_core::orchestrator
