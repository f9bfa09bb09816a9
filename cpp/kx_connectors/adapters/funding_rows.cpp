/*
 * Funding entries are gathered column by column in Arrow builders and turned into one record
 * batch. The constructor reserves the same room in each builder, append writes without further
 * capacity checks by the builders, and build finishes them and adds the symbol column. The first
 * failure is held in `status`, which silences later appends and surfaces in build. Call build
 * once, after the last append, because Finish empties the builders.
 */
#include "kx_connectors/adapters/funding_rows.h"

#include <arrow/api.h>

#include <string>

#include "kx_common/arrow_util.h"
#include "kx_connectors/download_schemas.h"
#include "kx_connectors/record_batch.h"

namespace kx_connectors {

struct FundingRows::Columns {
  explicit Columns(std::string_view symbol)
      : symbol(symbol),
        timestamp(arrow::timestamp(arrow::TimeUnit::NANO, "UTC"), arrow::default_memory_pool()) {}

  // An owned copy, so the caller's view need not outlive the constructor.
  std::string symbol;
  arrow::TimestampBuilder timestamp;
  arrow::DoubleBuilder funding_rate;
  arrow::DoubleBuilder mark_price;
  arrow::Status status;  // the first failure to reserve; nothing is appended after one
  int64_t rows = 0;
};

FundingRows::FundingRows(int64_t capacity, std::string_view symbol)
    : columns_(std::make_unique<Columns>(symbol)) {
  Columns& c = *columns_;
  for (arrow::ArrayBuilder* builder :
       std::initializer_list<arrow::ArrayBuilder*>{&c.timestamp, &c.funding_rate,
                                                   &c.mark_price}) {
    if (c.status.ok()) c.status = builder->Reserve(capacity);
  }
}

FundingRows::~FundingRows() = default;

void FundingRows::append(int64_t timestamp, double funding_rate,
                         std::optional<double> mark_price) {
  Columns& c = *columns_;
  if (!c.status.ok()) return;
  // UnsafeAppend does not check for room, so this test guards the buffers. All builders had the
  // same Reserve call, which lets the timestamp's capacity speak for the others.
  if (c.rows == c.timestamp.capacity()) {
    c.status = arrow::Status::Invalid("more funding entries than reserved");
    return;
  }
  c.timestamp.UnsafeAppend(timestamp);
  c.funding_rate.UnsafeAppend(funding_rate);
  if (mark_price) {
    c.mark_price.UnsafeAppend(*mark_price);
  } else {
    c.mark_price.UnsafeAppendNull();
  }
  ++c.rows;
}

kx_common::Result<RecordBatchPtr> FundingRows::build() {
  Columns& c = *columns_;
  KX_ARROW_TRY(c.status);
  std::vector<std::shared_ptr<arrow::Array>> arrays(4);
  KX_ARROW_TRY(c.timestamp.Finish(&arrays[0]));
  // The symbol is the same in every row, so it is stored once and repeated `rows` times here.
  KX_ARROW_ASSIGN(arrays[1], arrow::MakeArrayFromScalar(arrow::StringScalar(c.symbol), c.rows));
  KX_ARROW_TRY(c.funding_rate.Finish(&arrays[2]));
  KX_ARROW_TRY(c.mark_price.Finish(&arrays[3]));
  return make_batch(funding_schema(), std::move(arrays));
}

}  // namespace kx_connectors
