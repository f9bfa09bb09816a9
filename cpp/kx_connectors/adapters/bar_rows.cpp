#include "kx_connectors/adapters/bar_rows.h"

#include <arrow/api.h>

#include "kx_common/arrow_util.h"
#include "kx_connectors/download_schemas.h"
#include "kx_connectors/record_batch.h"

namespace kx_connectors::adapters {

BarRows::BarRows(int64_t expected_rows)
    : schema_(bar_schema()), timestamp_(schema_->field(0)->type(), arrow::default_memory_pool()) {
  status_.reserve({&timestamp_, &symbol_id_, &open_, &high_, &low_, &close_, &vwap_, &volume_,
                   &trade_count_},
                  expected_rows);
}

void BarRows::append(const BarRow& row) {
  if (!status_.ok()) return;
  status_.keep(timestamp_.Append(row.timestamp));
  status_.keep(symbol_id_.Append(row.symbol_id));
  status_.keep(open_.Append(row.open));
  status_.keep(high_.Append(row.high));
  status_.keep(low_.Append(row.low));
  status_.keep(close_.Append(row.close));
  status_.keep(vwap_.Append(row.vwap));
  status_.keep(volume_.Append(row.volume));
  status_.keep(trade_count_.Append(row.trade_count));
  ++rows_;
}

kx_common::Result<RecordBatchPtr> BarRows::finish() {
  if (!status_.ok()) return status_.error();
  std::vector<std::shared_ptr<arrow::Array>> columns(16);
  KX_ARROW_TRY(timestamp_.Finish(&columns[0]));
  KX_ARROW_TRY(symbol_id_.Finish(&columns[1]));
  KX_ARROW_TRY(open_.Finish(&columns[2]));
  KX_ARROW_TRY(high_.Finish(&columns[3]));
  KX_ARROW_TRY(low_.Finish(&columns[4]));
  KX_ARROW_TRY(close_.Finish(&columns[5]));
  KX_ARROW_TRY(vwap_.Finish(&columns[6]));
  KX_ARROW_TRY(volume_.Finish(&columns[7]));
  KX_ARROW_ASSIGN(columns[8], arrow::MakeArrayOfNull(arrow::float64(), rows_));
  KX_ARROW_ASSIGN(columns[9], arrow::MakeArrayOfNull(arrow::float64(), rows_));
  KX_ARROW_TRY(trade_count_.Finish(&columns[10]));
  for (int index : {11, 12, 13}) {
    KX_ARROW_ASSIGN(columns[index], arrow::MakeArrayOfNull(arrow::float64(), rows_));
  }
  KX_ARROW_ASSIGN(columns[14],
                  arrow::MakeArrayFromScalar(arrow::BooleanScalar(false), rows_));
  KX_ARROW_ASSIGN(columns[15], arrow::MakeArrayFromScalar(arrow::UInt8Scalar(0), rows_));
  return make_batch(schema_, std::move(columns));
}

double turnover_vwap(double turnover, double volume, double close) {
  return volume > 0.0 ? turnover / volume : close;
}

}  // namespace kx_connectors::adapters
