/*
 * Carries a local CSV file of bars into the ingest store and the provider file.
 * import_csv_to_store first checks the arguments, reads the file and has to_bar_batch build the
 * sixteen-column bar batch, all in memory. Only then does it open the store, register the symbol,
 * write the bars and pass the written batch on to the provider file. The first failing step ends
 * the import with its error.
 */
#include "kx_etl/csv_store_import.h"

#include <arrow/api.h>

#include <limits>
#include <vector>

#include "kx_common/arrow_util.h"
#include "kx_common/concat.h"
#include "kx_common/log.h"
#include "kx_common/ohlc_mean.h"
#include "kx_connectors/csv_import/import_csv.h"
#include "kx_connectors/download_schemas.h"
#include "kx_connectors/record_batch.h"
#include "kx_data/store_support/batch_range.h"
#include "kx_etl/argument_parsing.h"
#include "kx_etl/ingest_bars.h"

namespace kx_etl {

using kx_common::DataError;
using kx_common::Result;
using BatchPtr = std::shared_ptr<arrow::RecordBatch>;

namespace {

constexpr int64_t kNanosPerMilli = 1'000'000;

// Milliseconds to nanoseconds; a time the bar schema cannot hold refuses the file instead of
// storing a wrapped value.
Result<std::shared_ptr<arrow::Array>> nanosecond_timestamps(const arrow::Int64Array& millis) {
  // Division truncates toward zero, so both bounds can be multiplied back without overflow. The
  // limits are 9,223,372,036,854 ms and its negative.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max() / kNanosPerMilli;
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min() / kNanosPerMilli;
  arrow::TimestampBuilder builder(arrow::timestamp(arrow::TimeUnit::NANO, "UTC"),
                                  arrow::default_memory_pool());
  // UnsafeAppend below does not check capacity, so space for all rows has to be reserved first.
  KX_ARROW_TRY(builder.Reserve(millis.length()));
  for (int64_t row = 0; row < millis.length(); ++row) {
    const int64_t value = millis.Value(row);
    if (value > kMax || value < kMin) {
      return DataError::data("CSV timestamp " + std::to_string(value) +
                             " ms is outside the range of nanosecond timestamps");
    }
    builder.UnsafeAppend(value * kNanosPerMilli);
  }
  std::shared_ptr<arrow::Array> array;
  KX_ARROW_TRY(builder.Finish(&array));
  return array;
}

// The price and volume arrays are shared with the CSV batch; only the timestamps, the vwap and the
// constant columns are newly built.
Result<BatchPtr> to_bar_batch(const arrow::RecordBatch& csv, uint32_t symbol_id) {
  const auto timestamps = csv.GetColumnByName("timestamp");
  if (timestamps == nullptr) return DataError::data("CSV missing 'timestamp' column");
  // The cast to Int64Array further down is unchecked and relies on this test.
  if (timestamps->type_id() != arrow::Type::INT64) {
    return DataError::data("CSV 'timestamp' is not i64");
  }
  KX_ASSIGN_OR_RETURN(auto open, csv_f64_column(csv, "open"));
  KX_ASSIGN_OR_RETURN(auto high, csv_f64_column(csv, "high"));
  KX_ASSIGN_OR_RETURN(auto low, csv_f64_column(csv, "low"));
  KX_ASSIGN_OR_RETURN(auto close, csv_f64_column(csv, "close"));
  KX_ASSIGN_OR_RETURN(auto volume, csv_f64_column(csv, "volume"));
  const int64_t rows = csv.num_rows();

  KX_ASSIGN_OR_RETURN(auto stamps,
                      nanosecond_timestamps(static_cast<const arrow::Int64Array&>(*timestamps)));
  // The vwap column is filled from each row's open, high, low and close, not from traded volume.
  KX_ASSIGN_OR_RETURN(std::vector<double> means,
                      kx_common::collect_f64_vec(*open, *high, *low, *close));
  arrow::DoubleBuilder vwap_builder;
  KX_ARROW_TRY(vwap_builder.AppendValues(means));
  std::shared_ptr<arrow::Array> vwap;
  KX_ARROW_TRY(vwap_builder.Finish(&vwap));
  KX_ARROW_ASSIGN(auto ids, arrow::MakeArrayFromScalar(arrow::UInt32Scalar(symbol_id), rows));
  // One all-null array serves five columns of the batch. Sharing it works because Arrow arrays are
  // immutable.
  KX_ARROW_ASSIGN(auto no_values, arrow::MakeArrayOfNull(arrow::float64(), rows));
  // The trade count is stored as zero, not null, unlike the five columns without values.
  KX_ARROW_ASSIGN(auto trade_count, arrow::MakeArrayFromScalar(arrow::UInt32Scalar(0), rows));
  KX_ARROW_ASSIGN(auto is_gap, arrow::MakeArrayFromScalar(arrow::BooleanScalar(false), rows));
  KX_ARROW_ASSIGN(auto fill_method, arrow::MakeArrayFromScalar(arrow::UInt8Scalar(0), rows));

  // Matched to bar_schema() by position. Several neighbours have the same type, so swapping high
  // and low, for instance, would not show up as a type mismatch.
  std::vector<std::shared_ptr<arrow::Array>> columns = {
      stamps, ids, open, high, low, close, vwap, volume, no_values, no_values,
      trade_count, no_values, no_values, no_values, is_gap, fill_method};
  return kx_connectors::make_batch(kx_connectors::bar_schema(), std::move(columns));
}

}  // namespace

Result<std::shared_ptr<arrow::DoubleArray>> csv_f64_column(const arrow::RecordBatch& batch,
                                                           std::string_view name) {
  const std::string column_name(name);
  const auto column = batch.GetColumnByName(column_name);
  if (column == nullptr) return DataError::data("CSV missing '" + column_name + "' column");
  // The type must be exactly double: an integer column is refused, not converted. This also makes
  // the cast below valid.
  if (column->type_id() != arrow::Type::DOUBLE) {
    return DataError::data("CSV column '" + column_name + "' is not f64");
  }
  return std::static_pointer_cast<arrow::DoubleArray>(column);
}

Result<IngestPaths> import_csv_to_store(const CsvImportRequest& request) {
  KX_ASSIGN_OR_RETURN(const auto asset_class, parse_asset_class(request.asset_class));
  KX_ASSIGN_OR_RETURN(const auto interval, parse_interval(request.interval));
  const int64_t interval_ns = interval.nanoseconds();
  // These names are needed again for the provider file, the last write. Checking them now lets a
  // bad one fail before the store has been changed.
  KX_TRY(check_provider_file_names(request.data_root, request.symbol_id, request.exchange,
                                   request.interval, request.symbol));

  KX_ASSIGN_OR_RETURN(auto csv_batches, kx_connectors::csv_import::import_csv(request.csv_path));
  // The conversion is row by row, so the joined CSV rows convert at once into the same bars
  // that batch-by-batch conversion and a join would give, with six columns joined, not sixteen.
  KX_ASSIGN_OR_RETURN(BatchPtr csv, kx_common::concat_batches(csv_batches.front()->schema(),
                                                              csv_batches));
  KX_ASSIGN_OR_RETURN(BatchPtr bars, to_bar_batch(*csv, request.symbol_id));
  // Has to come before the first timestamp is read below, since row 0 does not exist in an empty
  // batch.
  if (bars->num_rows() == 0) return DataError::data("CSV file contains no data rows");
  // A missing column keeps its own error; any other failure is reported as a wrong type.
  auto timestamps = kx_data::timestamp_column(*bars);
  if (!timestamps.ok()) {
    return timestamps.error().detail() == "missing timestamp column"
               ? timestamps.error()
               : DataError::data("timestamp column has wrong type");
  }
  // The first row in file order, not the earliest bar.
  const int64_t valid_from = (*timestamps)->Value(0);

  // Changes to the store start after this call, in a fixed order: symbol, bars, provider file.
  // This function undoes none of them when a later step fails.
  KX_ASSIGN_OR_RETURN(IngestStore target, open_ingest_store(request.data_root, request.metadata_db));
  KX_TRY(register_symbol(*target.store, request.symbol_id, request.symbol, request.exchange,
                         asset_class, valid_from));
  // Symbol "ABC" with path "bars.csv" gives "csv:ABC:bars.csv", using the path as the caller wrote
  // it.
  const std::string source = "csv:" + request.symbol + ":" + request.csv_path;
  KX_ASSIGN_OR_RETURN(IngestOutcome outcome,
                      ingest_bars_to_store(target.store, bars, request.symbol_id,
                                           ingest_write_options(source, interval_ns)));
  // Takes the batch returned by the ingest, not the `bars` passed in, so the provider file follows
  // what was written.
  KX_TRY(write_provider_file(target.root, request.exchange, request.interval, request.symbol,
                             outcome.written));
  KX_INFO("kx_python::ingest", "CSV import complete", {"symbol", request.symbol},
          {"symbol_id", request.symbol_id}, {"bars", outcome.written->num_rows()},
          {"version", outcome.version.id});
  return ingest_paths(request.data_root, request.metadata_db, target.root);
}

}  // namespace kx_etl
