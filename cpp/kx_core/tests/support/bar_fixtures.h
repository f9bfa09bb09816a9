/*
 * Builds Arrow bar batches from plain vectors and serves them from memory through the storage
 * interface. A test fills a BarSpec, make_bars turns it into a batch with defaults for whatever
 * was left empty, and the batch goes into a MapStore map. Loads look up those maps, and only the
 * bar loads cut the result to the requested range. The store also logs bar loads and preloads
 * under a mutex, so a test can see what was requested.
 */
#pragma once

// Small bar batches and a store serving one batch per symbol, for the run pipeline's tests.

#include <arrow/api.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kx_data/schema.h"
#include "kx_data/store.h"

namespace kx_core::testing {

// Column values of a bar batch in the canonical schema. Unset price columns follow `close`;
// nullable columns left empty are all null.
struct BarSpec {
  // Nanoseconds since the epoch, UTC. Its length sets the row count of the batch, and range loads
  // need it in ascending order.
  std::vector<int64_t> timestamp;
  // Needs one value per timestamp, since it is also the fallback for the other price columns.
  std::vector<double> close;
  // An empty volume becomes 1000 per row. A column that is set must cover all rows, as it is not
  // padded.
  std::vector<double> open, high, low, vwap, volume;
  // These may be shorter than the batch; the rows beyond their end become null.
  std::vector<std::optional<double>> buy_volume, sell_volume, bid, ask, spread;
  // Empty means 1 per row; otherwise it is indexed by row and needs an entry for each.
  std::vector<uint32_t> trade_count;
  std::vector<bool> is_gap;
  uint32_t symbol_id = 1;
};

// NaN is stored as an ordinary value, not as a null. A failed build ends the process through
// ValueOrDie.
inline std::shared_ptr<arrow::Array> f64_array(const std::vector<double>& values) {
  arrow::DoubleBuilder builder;
  (void)builder.AppendValues(values);
  return builder.Finish().ValueOrDie();
}

// The row count decides the length, not the vector: {1.5} with rows = 3 gives 1.5, null, null, and
// values past the row count are ignored.
inline std::shared_ptr<arrow::Array> optional_f64_array(
    const std::vector<std::optional<double>>& values, size_t rows) {
  arrow::DoubleBuilder builder;
  for (size_t i = 0; i < rows; ++i) {
    if (i < values.size() && values[i].has_value()) {
      (void)builder.Append(*values[i]);
    } else {
      (void)builder.AppendNull();
    }
  }
  return builder.Finish().ValueOrDie();
}

// A batch in the canonical 16-column bar schema.
inline kx_data::BatchPtr make_bars(const BarSpec& spec) {
  const size_t rows = spec.timestamp.size();
  auto or_close = [&](const std::vector<double>& column) {
    return column.empty() ? spec.close : column;
  };
  // A timestamp type carries its unit and zone, so the builder has to be told both, and they must
  // agree with the schema's timestamp field.
  arrow::TimestampBuilder timestamps(arrow::timestamp(arrow::TimeUnit::NANO, "UTC"),
                                     arrow::default_memory_pool());
  (void)timestamps.AppendValues(spec.timestamp);
  arrow::UInt32Builder ids;
  for (size_t i = 0; i < rows; ++i) (void)ids.Append(spec.symbol_id);
  arrow::UInt32Builder trades;
  for (size_t i = 0; i < rows; ++i) {
    (void)trades.Append(spec.trade_count.empty() ? 1u : spec.trade_count[i]);
  }
  arrow::BooleanBuilder gaps;
  // The emptiness test comes first so that an unset vector is never indexed; its rows count as
  // ordinary bars.
  for (size_t i = 0; i < rows; ++i) (void)gaps.Append(!spec.is_gap.empty() && spec.is_gap[i]);
  arrow::UInt8Builder fill_method;
  for (size_t i = 0; i < rows; ++i) (void)fill_method.Append(0);
  std::vector<double> volume = spec.volume.empty() ? std::vector<double>(rows, 1000.0) : spec.volume;
  // The order must follow the canonical schema, because arrays are matched to fields by position.
  // Swapping two double columns would go unnoticed and mislabel the data.
  std::vector<std::shared_ptr<arrow::Array>> columns = {
      timestamps.Finish().ValueOrDie(),
      ids.Finish().ValueOrDie(),
      f64_array(or_close(spec.open)),
      f64_array(or_close(spec.high)),
      f64_array(or_close(spec.low)),
      f64_array(spec.close),
      f64_array(or_close(spec.vwap)),
      f64_array(volume),
      optional_f64_array(spec.buy_volume, rows),
      optional_f64_array(spec.sell_volume, rows),
      trades.Finish().ValueOrDie(),
      optional_f64_array(spec.bid, rows),
      optional_f64_array(spec.ask, rows),
      optional_f64_array(spec.spread, rows),
      gaps.Finish().ValueOrDie(),
      fill_method.Finish().ValueOrDie(),
  };
  // Make does not check that the arrays have the given length, so a BarSpec with uneven vectors
  // yields a malformed batch without an error.
  return arrow::RecordBatch::Make(kx_data::canonical_bar_schema(), static_cast<int64_t>(rows),
                                  columns);
}

// Serves one batch per symbol id (rows outside the asked range dropped), provider batches by
// (provider, ticker, interval), exogenous series by name and one active "bars_1m" version.
class MapStore final : public kx_data::StoreBackend {
 public:
  // Tests fill these maps directly. They should be complete before parallel loads start, because
  // the mutex covers only the call logs.
  std::map<kx_data::SymbolId, kx_data::BatchPtr> bars;
  std::map<std::string, kx_data::BatchPtr> provider_bars;  // key provider + "/" + ticker + "/" + interval
  std::map<kx_data::SymbolId, std::map<std::string, std::string>> equivalents;  // id -> exchange -> ticker
  std::map<std::string, kx_data::BatchPtr> exo;
  // Reset this to nullopt to make active_version fail.
  std::optional<std::string> active_version_id = std::string("v-test");
  // Every (symbol, interval) asked of load_bars_at, and every preload_at interval.
  // Written by loads running in parallel, so guarded.
  std::shared_ptr<std::mutex> calls_mutex = std::make_shared<std::mutex>();
  // Mutable because the load methods are const. Parallel loads append in whatever order they take
  // the lock, so tests should not rely on the sequence.
  mutable std::vector<std::pair<kx_data::SymbolId, int64_t>> load_calls;
  mutable std::vector<int64_t> preload_intervals;

  // An unknown symbol yields an empty batch with the canonical schema, not an error, unlike the
  // exogenous and provider lookups. The optional third argument is ignored.
  kx_common::Result<kx_data::BatchPtr> load_bars(kx_data::SymbolId symbol_id,
                                                 const kx_common::TimeRange& range,
                                                 std::optional<std::string_view>) const override {
    const auto found = bars.find(symbol_id);
    if (found == bars.end()) {
      return arrow::RecordBatch::MakeEmpty(kx_data::canonical_bar_schema()).ValueOrDie();
    }
    return in_range(found->second, range);
  }
  // The interval is only logged. The stored rows come back without resampling, so the test must
  // store bars already at the interval it wants.
  kx_common::Result<kx_data::BatchPtr> load_bars_at(kx_data::SymbolId symbol_id,
                                                    const kx_common::TimeRange& range,
                                                    int64_t interval_nanos) const override {
    {
      // The lock is confined to this block so that the lookup and slicing can run in parallel.
      std::lock_guard<std::mutex> lock(*calls_mutex);
      load_calls.emplace_back(symbol_id, interval_nanos);
    }
    return load_bars(symbol_id, range, std::nullopt);
  }
  // Logs the interval and reports success without loading anything; the symbols and the range are
  // ignored.
  kx_common::Status preload_at(const std::vector<kx_data::SymbolId>&, const kx_common::TimeRange&,
                               int64_t interval_nanos) const override {
    std::lock_guard<std::mutex> lock(*calls_mutex);
    preload_intervals.push_back(interval_nanos);
    return {};
  }
  kx_common::Result<kx_data::BatchPtr> load_features(std::string_view, kx_data::SymbolId,
                                                     const kx_common::TimeRange&,
                                                     const std::vector<std::string>&) const override {
    return kx_common::DataError::unsupported("features not held by the test store");
  }
  // The range is ignored and the whole stored series is returned, so callers may receive rows
  // outside what they requested.
  kx_common::Result<kx_data::BatchPtr> load_exo(std::string_view series,
                                                const kx_common::TimeRange&) const override {
    const auto found = exo.find(std::string(series));
    if (found == exo.end()) return kx_common::DataError::data("no exo series " + std::string(series));
    return found->second;
  }
  kx_common::Result<kx_data::BatchPtr> load_provider_bars(std::string_view provider,
                                                          std::string_view symbol,
                                                          std::string_view interval,
                                                          const kx_common::TimeRange&) const override {
    // Must be composed exactly as the map's keys are, so provider "p", symbol "T" and interval
    // "1h" look up "p/T/1h".
    const std::string key =
        std::string(provider) + "/" + std::string(symbol) + "/" + std::string(interval);
    const auto found = provider_bars.find(key);
    if (found == provider_bars.end()) return kx_common::DataError::data("no provider file " + key);
    return found->second;
  }
  // An unknown symbol and a known symbol without a ticker on that exchange end in the same error.
  kx_common::Result<std::string> equivalent_symbol(kx_data::SymbolId symbol_id,
                                                   std::string_view exchange) const override {
    const auto found = equivalents.find(symbol_id);
    if (found != equivalents.end()) {
      const auto ticker = found->second.find(std::string(exchange));
      if (ticker != found->second.end()) return ticker->second;
    }
    return kx_common::DataError::symbol_not_found("no equivalent on " + std::string(exchange));
  }
  // The list stays empty even when active_version reports one, so the two do not agree in this
  // store.
  kx_common::Result<std::vector<kx_data::DatasetVersion>> list_versions(
      std::string_view dataset) const override {
    return std::vector<kx_data::DatasetVersion>{};
  }
  // The same id is returned for whichever dataset is named; the dataset string is copied into the
  // version unchecked.
  kx_common::Result<kx_data::DatasetVersion> active_version(std::string_view dataset) const override {
    if (!active_version_id) return kx_common::DataError::data("no active version");
    kx_data::DatasetVersion version;
    version.id = *active_version_id;
    version.dataset = std::string(dataset);
    return version;
  }
  kx_common::Result<kx_data::DatasetVersion> write_bars(kx_data::SymbolId, kx_data::BatchPtr,
                                                        kx_data::WriteOptions) const override {
    return kx_common::DataError::unsupported("the test store is read-only");
  }

 private:
  // Keeps the half-open range from start up to but excluding end. With timestamps 0, 60 and 120
  // and the range 60 to 120, first is 1 and last is 2, so one row remains. Slice shares the stored
  // buffers and copies no values.
  static kx_data::BatchPtr in_range(const kx_data::BatchPtr& batch,
                                    const kx_common::TimeRange& range) {
    // The cast is unchecked, so a stored batch must have a "timestamp" column of Arrow's timestamp
    // type.
    auto ts = std::static_pointer_cast<arrow::TimestampArray>(batch->GetColumnByName("timestamp"));
    int64_t first = 0;
    while (first < ts->length() && ts->Value(first) < range.start) ++first;
    // Starting from first keeps the slice length from going negative; a range beyond the last row
    // gives an empty batch.
    int64_t last = first;
    while (last < ts->length() && ts->Value(last) < range.end) ++last;
    return batch->Slice(first, last - first);
  }
};

}  // namespace kx_core::testing
