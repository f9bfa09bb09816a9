#include "kx_connectors/adapters/trade_rows.h"

#include <arrow/api.h>

#include "kx_common/arrow_util.h"
#include "kx_connectors/download_schemas.h"
#include "kx_connectors/record_batch.h"

namespace kx_connectors::adapters {

TradeRows::TradeRows(int64_t expected_rows)
    : schema_(trade_schema()),
      timestamp_(schema_->field(0)->type(), arrow::default_memory_pool()),
      received_at_(schema_->field(1)->type(), arrow::default_memory_pool()) {
  status_.reserve({&timestamp_, &received_at_, &provider_, &symbol_raw_, &symbol_id_, &price_,
                   &quantity_, &side_, &trade_id_, &conditions_},
                  expected_rows);
}

void TradeRows::append(const TradeRow& row) {
  if (!status_.ok()) return;
  status_.keep(timestamp_.Append(row.timestamp));
  status_.keep(received_at_.Append(row.received_at));
  status_.keep(provider_.Append(row.provider));
  status_.keep(symbol_raw_.Append(row.symbol_raw));
  status_.keep(symbol_id_.Append(row.symbol_id));
  status_.keep(price_.Append(row.price));
  status_.keep(quantity_.Append(row.quantity));
  status_.keep(side_.Append(row.side));
  status_.keep(trade_id_.Append(row.trade_id));
  status_.keep(row.conditions ? conditions_.Append(*row.conditions) : conditions_.AppendNull());
}

kx_common::Result<RecordBatchPtr> TradeRows::finish() {
  if (!status_.ok()) return status_.error();
  std::vector<std::shared_ptr<arrow::Array>> columns(10);
  KX_ARROW_TRY(timestamp_.Finish(&columns[0]));
  KX_ARROW_TRY(received_at_.Finish(&columns[1]));
  KX_ARROW_TRY(provider_.Finish(&columns[2]));
  KX_ARROW_TRY(symbol_raw_.Finish(&columns[3]));
  KX_ARROW_TRY(symbol_id_.Finish(&columns[4]));
  KX_ARROW_TRY(price_.Finish(&columns[5]));
  KX_ARROW_TRY(quantity_.Finish(&columns[6]));
  KX_ARROW_TRY(side_.Finish(&columns[7]));
  KX_ARROW_TRY(trade_id_.Finish(&columns[8]));
  KX_ARROW_TRY(conditions_.Finish(&columns[9]));
  return make_batch(schema_, std::move(columns));
}

}  // namespace kx_connectors::adapters
