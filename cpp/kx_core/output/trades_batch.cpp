/*
 * Turns the fill columns of a simulation into one Arrow record batch with a row per fill.
 * build_trades_batch packs the gap flags into a bitmap, passes the other columns through
 * vector_column, which hands over their storage, and pairs them with trades_schema. The finished
 * batch is validated before it is returned, so unequal column lengths end as an error.
 */
#include "kx_core/output/trades_batch.h"

#include <arrow/type.h>

#include "kx_common/arrow_util.h"
#include "kx_core/output/result_columns.h"

namespace kx_core {

namespace {

template <class T>
std::shared_ptr<arrow::Array> vector_column(std::shared_ptr<arrow::DataType> type,
                                            FillColumn<T> values) {
  // The length is read before take_buffer gives the storage away, and separately from the call
  // below, because the order in which arguments are evaluated is not fixed.
  const auto length = static_cast<int64_t>(values.size());
  return primitive_array(std::move(type), length, values.take_buffer());
}

}  // namespace

std::shared_ptr<arrow::Schema> trades_schema() {
  return arrow::schema({
      required_field("signal_timestamp", utc_nanosecond_type()),
      required_field("execution_timestamp", utc_nanosecond_type()),
      required_field("symbol_id", arrow::uint32()),
      required_field("side", arrow::uint8()),
      required_field("quantity", arrow::float64()),
      required_field("intended_price", arrow::float64()),
      required_field("fill_price", arrow::float64()),
      required_field("fees", arrow::float64()),
      required_field("slippage", arrow::float64()),
      required_field("is_gap_bar", arrow::boolean()),
      required_field("exit_reason", arrow::uint8()),
  });
}

kx_common::Result<std::shared_ptr<arrow::RecordBatch>> build_trades_batch(
    FillColumn<int64_t> signal_timestamp, FillColumn<int64_t> execution_timestamp,
    FillColumn<uint32_t> symbol_id, FillColumn<uint8_t> side, FillColumn<double> quantity,
    FillColumn<double> intended_price, FillColumn<double> fill_price, FillColumn<double> fees,
    FillColumn<double> slippage, FillColumn<uint8_t> is_gap_bar,
    FillColumn<uint8_t> exit_reason) {
  // symbol_id sets the row count for the whole batch. With 3 symbol ids and 2 fees, the batch is
  // made with 3 rows and then fails validation.
  const auto rows = static_cast<int64_t>(symbol_id.size());
  // The flags arrive as one byte each but Arrow stores booleans as bits, so this column is rebuilt
  // rather than taken over.
  KX_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Array> gap_column, boolean_array(is_gap_bar));
  // The columns must stand in the order of trades_schema. Validation compares types and lengths,
  // so it would not notice two swapped float64 columns such as fees and slippage.
  auto batch = arrow::RecordBatch::Make(
      trades_schema(), rows,
      {vector_column(utc_nanosecond_type(), std::move(signal_timestamp)),
       vector_column(utc_nanosecond_type(), std::move(execution_timestamp)),
       vector_column(arrow::uint32(), std::move(symbol_id)),
       vector_column(arrow::uint8(), std::move(side)),
       vector_column(arrow::float64(), std::move(quantity)),
       vector_column(arrow::float64(), std::move(intended_price)),
       vector_column(arrow::float64(), std::move(fill_price)),
       vector_column(arrow::float64(), std::move(fees)),
       vector_column(arrow::float64(), std::move(slippage)), std::move(gap_column),
       vector_column(arrow::uint8(), std::move(exit_reason))});
  // Make checks nothing; a column of another length must not reach the caller.
  KX_ARROW_TRY(batch->Validate());
  return batch;
}

}  // namespace kx_core
