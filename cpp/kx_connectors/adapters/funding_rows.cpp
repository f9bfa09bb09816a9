#include "kx_connectors/adapters/funding_rows.h"

#include <arrow/api.h>

#include "kx_common/arrow_util.h"
#include "kx_connectors/download_schemas.h"
#include "kx_connectors/record_batch.h"

namespace kx_connectors::adapters {

FundingRows::FundingRows(int64_t expected_rows)
    : schema_(funding_schema()),
      timestamp_(schema_->field(0)->type(), arrow::default_memory_pool()) {
  status_.reserve({&timestamp_, &symbol_, &funding_rate_, &mark_price_}, expected_rows);
}

void FundingRows::append(const FundingRow& row) {
  if (!status_.ok()) return;
  status_.keep(timestamp_.Append(row.timestamp));
  status_.keep(symbol_.Append(row.symbol));
  status_.keep(funding_rate_.Append(row.funding_rate));
  status_.keep(row.mark_price ? mark_price_.Append(*row.mark_price) : mark_price_.AppendNull());
}

kx_common::Result<RecordBatchPtr> FundingRows::finish() {
  if (!status_.ok()) return status_.error();
  std::vector<std::shared_ptr<arrow::Array>> columns(4);
  KX_ARROW_TRY(timestamp_.Finish(&columns[0]));
  KX_ARROW_TRY(symbol_.Finish(&columns[1]));
  KX_ARROW_TRY(funding_rate_.Finish(&columns[2]));
  KX_ARROW_TRY(mark_price_.Finish(&columns[3]));
  return make_batch(schema_, std::move(columns));
}

}  // namespace kx_connectors::adapters
