/*
 * Gathers bars in Arrow column builders and turns them into one record batch. The constructor
 * reserves room for all rows, append fills it without growing, and build finishes the arrays. The
 * first failure stays in the shared status: later appends do nothing, and build returns it, so a
 * caller learns of it there.
 */
#include "kx_connectors/adapters/bar_rows.h"

#include <arrow/api.h>

#include "kx_common/arrow_util.h"
#include "kx_connectors/download_schemas.h"
#include "kx_connectors/record_batch.h"

namespace kx_connectors {

struct BarRows::Columns {
  Columns()
      : timestamp(arrow::timestamp(arrow::TimeUnit::NANO, "UTC"), arrow::default_memory_pool()) {}

  arrow::TimestampBuilder timestamp;
  arrow::UInt32Builder symbol_id;
  arrow::DoubleBuilder open, high, low, close, vwap, volume;
  arrow::UInt32Builder trade_count;
  arrow::Status status;  // the first failure to reserve; nothing is appended after one
  int64_t rows = 0;
};

BarRows::BarRows(int64_t capacity) : columns_(std::make_unique<Columns>()) {
  Columns& c = *columns_;
  for (arrow::ArrayBuilder* builder :
       std::initializer_list<arrow::ArrayBuilder*>{&c.timestamp, &c.symbol_id, &c.open, &c.high,
                                                   &c.low, &c.close, &c.vwap, &c.volume,
                                                   &c.trade_count}) {
    // Every builder that append writes to must be in this list, since UnsafeAppend neither checks
    // nor grows.
    if (c.status.ok()) c.status = builder->Reserve(capacity);
  }
}

// Defined here because unique_ptr needs the complete Columns type to delete it.
BarRows::~BarRows() = default;

void BarRows::append(const BarRow& row) {
  Columns& c = *columns_;
  if (!c.status.ok()) return;
  // The timestamp builder stands for all nine, which were reserved alike and grow in step.
  if (c.rows == c.timestamp.capacity()) {
    c.status = arrow::Status::Invalid("more bars than reserved");
    return;
  }
  c.timestamp.UnsafeAppend(row.timestamp);
  c.symbol_id.UnsafeAppend(row.symbol_id);
  c.open.UnsafeAppend(row.open);
  c.high.UnsafeAppend(row.high);
  c.low.UnsafeAppend(row.low);
  c.close.UnsafeAppend(row.close);
  c.vwap.UnsafeAppend(row.vwap);
  c.volume.UnsafeAppend(row.volume);
  c.trade_count.UnsafeAppend(row.trade_count);
  ++c.rows;
}

kx_common::Result<RecordBatchPtr> BarRows::build() {
  Columns& c = *columns_;
  KX_ARROW_TRY(c.status);
  const int64_t rows = c.rows;
  // Slots follow the column order of bar_schema. Finish hands over a builder's contents, so an
  // object is built once.
  std::vector<std::shared_ptr<arrow::Array>> arrays(16);
  KX_ARROW_TRY(c.timestamp.Finish(&arrays[0]));
  KX_ARROW_TRY(c.symbol_id.Finish(&arrays[1]));
  KX_ARROW_TRY(c.open.Finish(&arrays[2]));
  KX_ARROW_TRY(c.high.Finish(&arrays[3]));
  KX_ARROW_TRY(c.low.Finish(&arrays[4]));
  KX_ARROW_TRY(c.close.Finish(&arrays[5]));
  KX_ARROW_TRY(c.vwap.Finish(&arrays[6]));
  KX_ARROW_TRY(c.volume.Finish(&arrays[7]));
  // BarRow has no values for these columns, so they are null throughout; slots 14 and 15 hold
  // false and 0 in each row.
  for (int index : {8, 9, 11, 12, 13}) {
    KX_ARROW_ASSIGN(arrays[index], arrow::MakeArrayOfNull(arrow::float64(), rows));
  }
  KX_ARROW_TRY(c.trade_count.Finish(&arrays[10]));
  KX_ARROW_ASSIGN(arrays[14],
                  arrow::MakeArrayFromScalar(arrow::BooleanScalar(false), rows));
  KX_ARROW_ASSIGN(arrays[15], arrow::MakeArrayFromScalar(arrow::UInt8Scalar(0), rows));
  return make_batch(bar_schema(), std::move(arrays));
}

}  // namespace kx_connectors
