/*
 * Merges the outputs of several runs into one equity curve, one trade table and one positions
 * table, and reads the distinct timestamps back from a positions table. Curves and positions are
 * added by row index without comparing timestamps or symbols, so the runs must share one grid and
 * row layout. The first output sets the length and schema and supplies the columns that are not
 * summed. Equity and positions need at least one output, because they read the front of the span.
 */
#include "kx_core/portfolio/combine_outputs.h"

#include <arrow/type.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <unordered_set>
#include <utility>

#include "kx_common/concat.h"
#include "kx_core/output/result_columns.h"

namespace kx_core::portfolio_runner {

namespace {

// Sums `parts` element by element over `length` values; parts[0] provides every value, the
// others add where they reach. Starting from the first part's value (not from 0) keeps a sum of
// one part bit-identical to it.
kx_common::Result<std::shared_ptr<arrow::DoubleArray>> summed(
    const std::vector<const arrow::DoubleArray*>& parts, int64_t length) {
  // parts[0] must be non-null and hold at least `length` values, since the copy below reads that
  // many without a check. A negative length counts as 0.
  const size_t count = static_cast<size_t>(std::max<int64_t>(length, 0));
  KX_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Buffer> buffer,
                      allocate_values(count, sizeof(double)));
  auto* out = reinterpret_cast<double*>(buffer->mutable_data());
  const double* first = parts.front()->raw_values();
  std::copy(first, first + count, out);
  for (size_t p = 1; p < parts.size(); ++p) {
    if (parts[p] == nullptr) continue;
    const double* values = parts[p]->raw_values();
    // A shorter part adds only to the leading elements: {100, 101, 102} plus {50, 51} gives {150,
    // 152, 102}.
    const size_t reach = std::min(count, static_cast<size_t>(parts[p]->length()));
    for (size_t i = 0; i < reach; ++i) out[i] += values[i];
  }
  return std::make_shared<arrow::DoubleArray>(static_cast<int64_t>(count), std::move(buffer));
}

// The pointer is borrowed from the positions batch, so it is good only while `output` keeps that
// batch. Null covers a missing table, a missing column and a column of another type.
const arrow::DoubleArray* f64_column(const RunOutput& output, const std::string& name) {
  if (output.positions == nullptr) return nullptr;
  const std::shared_ptr<arrow::Array> column = output.positions->GetColumnByName(name);
  if (column == nullptr || column->type_id() != arrow::Type::DOUBLE) return nullptr;
  return static_cast<const arrow::DoubleArray*>(column.get());
}

}  // namespace

kx_common::Result<std::shared_ptr<arrow::DoubleArray>> combined_equity(
    std::span<const RunOutput> outputs) {
  const std::shared_ptr<arrow::DoubleArray>& first = outputs.front().equity_curve;
  // An empty array instead of null lets the caller read its values and length without a check.
  if (first == nullptr) return copy_f64_array({});
  // The single curve is shared, not copied.
  if (outputs.size() == 1) return first;
  std::vector<const arrow::DoubleArray*> parts;
  for (const RunOutput& output : outputs) parts.push_back(output.equity_curve.get());
  return summed(parts, first->length());
}

kx_common::Result<CombinedTrades> combined_trades(std::span<const RunOutput> outputs) {
  CombinedTrades combined;
  std::vector<std::shared_ptr<arrow::RecordBatch>> batches;
  uint64_t rows = 0;
  for (const RunOutput& output : outputs) {
    // Recorded before the null check so that a slot without trades still gets an entry, equal to
    // the next slot's start. Slots with 3, no and 2 trades give starts 0, 3, 3.
    combined.slot_starts.push_back(rows);
    if (output.trades == nullptr) continue;
    batches.push_back(output.trades);
    rows += static_cast<uint64_t>(output.trades->num_rows());
  }
  // `trades` stays null here, while slot_starts still has one entry per output.
  if (batches.empty()) return combined;
  if (batches.size() == 1) {
    combined.trades = batches.front();
    return combined;
  }
  auto joined = kx_common::concat_batches(batches.front()->schema(), batches);
  if (!joined.ok()) {
    return kx_common::DataError::data("failed to concatenate trade batches: " +
                                      joined.error().detail());
  }
  combined.trades = std::move(joined).value();
  return combined;
}

kx_common::Result<std::shared_ptr<arrow::RecordBatch>> combined_positions(
    std::span<const RunOutput> outputs) {
  std::shared_ptr<arrow::RecordBatch> table = outputs.front().positions;
  if (table == nullptr || outputs.size() == 1) return table;
  for (const std::string name : {"position", "capital", "equity"}) {
    const int index = table->schema()->GetFieldIndex(name);
    std::vector<const arrow::DoubleArray*> parts;
    // Parts come from the original outputs and not from `table`, so columns already replaced do
    // not enter later sums.
    for (const RunOutput& output : outputs) parts.push_back(f64_column(output, name));
    // summed needs a first part, so a column the first output lacks, or holds in another type, is
    // left as it is even if other outputs have it.
    if (index < 0 || parts.front() == nullptr) continue;
    KX_ASSIGN_OR_RETURN(std::shared_ptr<arrow::DoubleArray> sum,
                        summed(parts, table->num_rows()));
    // SetColumn returns a new batch, which leaves the first output's own table unchanged.
    auto replaced = table->SetColumn(index, table->schema()->field(index), std::move(sum));
    if (!replaced.ok()) return kx_common::DataError::arrow(replaced.status());
    table = std::move(replaced).ValueUnsafe();
  }
  return table;
}

std::vector<int64_t> curve_timestamps(const std::shared_ptr<arrow::RecordBatch>& positions) {
  std::vector<int64_t> distinct;
  if (positions == nullptr) return distinct;
  const std::shared_ptr<arrow::Array> column = positions->GetColumnByName("timestamp");
  if (column == nullptr || column->type_id() != arrow::Type::TIMESTAMP) return distinct;
  const auto& type = static_cast<const arrow::TimestampType&>(*column->type());
  // The raw integers are handed on as nanoseconds, so a column in another unit would be off by a
  // constant factor.
  if (type.unit() != arrow::TimeUnit::NANO) return distinct;
  const auto& stamps = static_cast<const arrow::TimestampArray&>(*column);
  const int64_t* values = stamps.raw_values();
  const std::span<const int64_t> all(values, static_cast<size_t>(stamps.length()));
  // The table's rows go output row by output row, so its timestamps ascend and dropping
  // repeats of the previous value gives the distinct values; other orders take the set.
  if (std::is_sorted(all.begin(), all.end())) {
    // Only neighbouring repeats are dropped, which is enough once equal values sit together: 10,
    // 10, 20, 20, 30 becomes 10, 20, 30.
    std::unique_copy(all.begin(), all.end(), std::back_inserter(distinct));
    return distinct;
  }
  std::unordered_set<int64_t> seen;
  // insert reports false for a value already seen, so order of first appearance is kept: 20, 10,
  // 20 gives 20, 10.
  for (const int64_t value : all) {
    if (seen.insert(value).second) distinct.push_back(value);
  }
  return distinct;
}

}  // namespace kx_core::portfolio_runner
