/*
 * Builds the positions table as one Arrow record batch with a row for each pair of output
 * timestamp and symbol. Both builders check lengths and row count first, then gather six column
 * buffers and pass them to positions_batch_of, which matches them to positions_schema by place in
 * the list. The many-symbol builder writes every value into new buffers. The single-symbol builder
 * fills only the timestamp and symbol columns and takes over the caller's four value buffers. A
 * failed check or allocation returns an error before a table exists.
 */
#include "kx_core/output/positions_batch.h"

#include <arrow/type.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "kx_common/numbers.h"
#include "kx_core/output/result_columns.h"

namespace kx_core {

namespace {

kx_common::DataError invalid(const std::string& what) {
  return kx_common::DataError::arrow("Invalid: " + what);
}

// Has to pass before the fill loop in build_positions_batch runs, because that loop indexes the
// spans without bounds checks.
kx_common::Status check_lengths(size_t rows, size_t symbol_count,
                                std::span<const std::span<const double>> positions,
                                std::span<const std::span<const double>> marks,
                                std::span<const double> cash, std::span<const double> equity) {
  if (positions.size() != symbol_count || marks.size() != symbol_count) {
    return invalid("positions table needs one position and one mark series per symbol");
  }
  if (cash.size() != rows || equity.size() != rows) {
    return invalid("positions table needs one cash and one equity value per output row");
  }
  // The outer counts matched above, so both positions[s] and marks[s] exist for each s here.
  for (size_t s = 0; s < symbol_count; ++s) {
    if (positions[s].size() != rows || marks[s].size() != rows) {
      return invalid("positions table series of symbol " + std::to_string(s) +
                     " does not have one value per output row");
    }
  }
  return {};
}

kx_common::Status check_count(size_t rows, size_t symbol_count) {
  const std::optional<uint64_t> total =
      kx_common::checked_mul(uint64_t{rows}, uint64_t{symbol_count});
  // Arrow counts rows in a signed 64-bit integer, so a product that fits uint64_t can still be too
  // large. Zero rows or zero symbols give 0, which passes and leads to an empty table. The byte
  // size is a separate limit, checked in allocate_values.
  if (!total || *total > static_cast<uint64_t>(INT64_MAX)) {
    return invalid("positions table of " + std::to_string(rows) + " rows x " +
                   std::to_string(symbol_count) + " symbols is too large");
  }
  return {};
}

kx_common::Result<std::shared_ptr<arrow::Buffer>> copy_timestamps(
    std::span<const int64_t> timestamps) {
  KX_ASSIGN_OR_RETURN(auto buffer, allocate_values(timestamps.size(), sizeof(int64_t)));
  // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!timestamps.empty()) {
    std::memcpy(buffer->mutable_data(), timestamps.data(), timestamps.size() * sizeof(int64_t));
  }
  return buffer;
}

kx_common::Result<std::shared_ptr<arrow::Buffer>> repeated_symbol(kx_data::SymbolId symbol,
                                                                  size_t count) {
  KX_ASSIGN_OR_RETURN(auto buffer, allocate_values(count, sizeof(uint32_t)));
  auto* out = reinterpret_cast<uint32_t*>(buffer->mutable_data());
  std::fill(out, out + count, symbol);
  return buffer;
}

// The order of `columns` must be the field order of positions_schema, since buffer i gets the type
// of field i. Four neighbouring fields are float64, so swapping two of them would go unnoticed and
// put values under the wrong name.
std::shared_ptr<arrow::RecordBatch> positions_batch_of(
    int64_t length, std::vector<std::shared_ptr<arrow::Buffer>> columns) {
  const std::shared_ptr<arrow::Schema> schema = positions_schema();
  std::vector<std::shared_ptr<arrow::Array>> arrays;
  arrays.reserve(columns.size());
  for (size_t i = 0; i < columns.size(); ++i) {
    arrays.push_back(
        primitive_array(schema->field(static_cast<int>(i))->type(), length, std::move(columns[i])));
  }
  // Make does not verify the columns against `length`; that they agree rests on the checks the
  // builders made beforehand.
  return arrow::RecordBatch::Make(schema, length, std::move(arrays));
}

}  // namespace

std::shared_ptr<arrow::Schema> positions_schema() {
  return arrow::schema({
      required_field("timestamp", utc_nanosecond_type()),
      required_field("symbol_id", arrow::uint32()),
      required_field("position", arrow::float64()),
      required_field("close", arrow::float64()),
      required_field("capital", arrow::float64()),
      required_field("equity", arrow::float64()),
  });
}

kx_common::Result<std::shared_ptr<arrow::RecordBatch>> build_positions_batch(
    std::span<const int64_t> timestamps, std::span<const kx_data::SymbolId> symbols,
    std::span<const std::span<const double>> positions,
    std::span<const std::span<const double>> marks, std::span<const double> cash,
    std::span<const double> equity) {
  const size_t rows = timestamps.size();
  const size_t symbol_count = symbols.size();
  KX_TRY(check_lengths(rows, symbol_count, positions, marks, cash, equity));
  KX_TRY(check_count(rows, symbol_count));
  // Computed only after check_count has shown that the product fits, so it does not wrap and
  // undersize the buffers below.
  const size_t count = rows * symbol_count;

  // The six buffers start uninitialised. The loop below writes each slot exactly once, so a new
  // column needs both an allocation here and a write there.
  KX_ASSIGN_OR_RETURN(auto timestamp_buffer, allocate_values(count, sizeof(int64_t)));
  KX_ASSIGN_OR_RETURN(auto symbol_buffer, allocate_values(count, sizeof(uint32_t)));
  KX_ASSIGN_OR_RETURN(auto position_buffer, allocate_values(count, sizeof(double)));
  KX_ASSIGN_OR_RETURN(auto close_buffer, allocate_values(count, sizeof(double)));
  KX_ASSIGN_OR_RETURN(auto capital_buffer, allocate_values(count, sizeof(double)));
  KX_ASSIGN_OR_RETURN(auto equity_buffer, allocate_values(count, sizeof(double)));
  auto* out_timestamp = reinterpret_cast<int64_t*>(timestamp_buffer->mutable_data());
  auto* out_symbol = reinterpret_cast<uint32_t*>(symbol_buffer->mutable_data());
  auto* out_position = reinterpret_cast<double*>(position_buffer->mutable_data());
  auto* out_close = reinterpret_cast<double*>(close_buffer->mutable_data());
  auto* out_capital = reinterpret_cast<double*>(capital_buffer->mutable_data());
  auto* out_equity = reinterpret_cast<double*>(equity_buffer->mutable_data());

  // `at` runs through the table as k * symbol_count + s: with 2 symbols, row k = 1 fills slots 2
  // and 3. The series are stored per symbol, hence [s][k], while cash and equity belong to the
  // whole row and are repeated for every symbol. Summing the equity column over one timestamp
  // therefore counts it symbol_count times.
  size_t at = 0;
  for (size_t k = 0; k < rows; ++k) {
    for (size_t s = 0; s < symbol_count; ++s, ++at) {
      out_timestamp[at] = timestamps[k];
      out_symbol[at] = symbols[s];
      out_position[at] = positions[s][k];
      out_close[at] = marks[s][k];
      out_capital[at] = cash[k];
      out_equity[at] = equity[k];
    }
  }

  return positions_batch_of(static_cast<int64_t>(count),
                            {std::move(timestamp_buffer), std::move(symbol_buffer),
                             std::move(position_buffer), std::move(close_buffer),
                             std::move(capital_buffer), std::move(equity_buffer)});
}

kx_common::Result<std::shared_ptr<arrow::RecordBatch>> build_single_symbol_positions_batch(
    std::span<const int64_t> timestamps, kx_data::SymbolId symbol,
    std::shared_ptr<arrow::Buffer> positions, std::shared_ptr<arrow::Buffer> marks,
    std::shared_ptr<arrow::Buffer> cash, std::shared_ptr<arrow::Buffer> equity) {
  const size_t rows = timestamps.size();
  // The loop goes over pointers so that no shared_ptr is copied. The null test comes first because
  // the size is read through the pointer. Buffer sizes are in bytes: 10 rows need exactly 80 bytes
  // in each buffer.
  for (const auto* series : {&positions, &marks, &cash, &equity}) {
    if (*series == nullptr || static_cast<size_t>((*series)->size()) != rows * sizeof(double)) {
      return invalid("positions table needs one position, mark, cash and equity value per row");
    }
  }
  KX_TRY(check_count(rows, 1));
  KX_ASSIGN_OR_RETURN(auto timestamp_buffer, copy_timestamps(timestamps));
  KX_ASSIGN_OR_RETURN(auto symbol_buffer, repeated_symbol(symbol, rows));
  // The value buffers are shared with any other holder of them, so a later write through such a
  // holder would change the finished table.
  return positions_batch_of(static_cast<int64_t>(rows),
                            {std::move(timestamp_buffer), std::move(symbol_buffer),
                             std::move(positions), std::move(marks), std::move(cash),
                             std::move(equity)});
}

}  // namespace kx_core
