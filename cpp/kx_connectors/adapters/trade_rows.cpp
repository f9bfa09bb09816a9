/*
 * Trades are collected into one Arrow builder per varying column and assembled into a record
 * batch. Provider and raw symbol are the same for the whole batch, so they are kept as single
 * strings and repeated only in build. Capacity is reserved up front and append relies on it for
 * the fixed-width columns. A failure at any stage stays in `status`: later appends do nothing and
 * build returns the error. Build comes once, after the last append, since finishing empties the
 * builders.
 */
#include "kx_connectors/adapters/trade_rows.h"

#include <arrow/api.h>

#include <string>

#include "kx_common/arrow_util.h"
#include "kx_connectors/download_schemas.h"
#include "kx_connectors/record_batch.h"

namespace kx_connectors {

struct TradeRows::Columns {
  Columns(std::string_view provider, std::string_view symbol_raw)
      : provider(provider),
        symbol_raw(symbol_raw),
        timestamp(arrow::timestamp(arrow::TimeUnit::NANO, "UTC"), arrow::default_memory_pool()),
        received_at(arrow::timestamp(arrow::TimeUnit::NANO, "UTC"),
                    arrow::default_memory_pool()) {}

  // Both strings are owned copies, as the constructor's views may end before build runs.
  std::string provider;
  std::string symbol_raw;
  arrow::TimestampBuilder timestamp;
  arrow::TimestampBuilder received_at;
  arrow::UInt32Builder symbol_id;
  arrow::DoubleBuilder price, quantity;
  arrow::UInt8Builder side;
  arrow::StringBuilder trade_id;
  arrow::StringBuilder conditions;
  arrow::Status status;  // the first failure; nothing is appended after one
  int64_t rows = 0;
};

TradeRows::TradeRows(int64_t capacity, std::string_view provider, std::string_view symbol_raw)
    : columns_(std::make_unique<Columns>(provider, symbol_raw)) {
  Columns& c = *columns_;
  for (arrow::ArrayBuilder* builder : std::initializer_list<arrow::ArrayBuilder*>{
           &c.timestamp, &c.received_at, &c.symbol_id, &c.price, &c.quantity, &c.side,
           &c.trade_id, &c.conditions}) {
    // The first failed Reserve ends the reserving, and its status is not overwritten by later
    // builders.
    if (c.status.ok()) c.status = builder->Reserve(capacity);
  }
}

TradeRows::~TradeRows() = default;

void TradeRows::append(const TradeRow& row) {
  Columns& c = *columns_;
  if (!c.status.ok()) return;
  // Guards the UnsafeAppend calls below, which would write past their buffers. One capacity is
  // enough to test because every builder was asked for the same number of rows.
  if (c.rows == c.timestamp.capacity()) {
    c.status = arrow::Status::Invalid("more trades than reserved");
    return;
  }
  c.timestamp.UnsafeAppend(row.timestamp);
  c.received_at.UnsafeAppend(row.received_at);
  c.symbol_id.UnsafeAppend(row.symbol_id);
  c.price.UnsafeAppend(row.price);
  c.quantity.UnsafeAppend(row.quantity);
  c.side.UnsafeAppend(row.side);
  // The text builders grow their data buffers; only the offsets were reserved.
  c.status = c.trade_id.Append(row.trade_id);
  // Skipped after a failed trade_id so that the first error is the one kept. Absent conditions
  // become null, which stays distinct from an empty text.
  if (c.status.ok()) {
    c.status = row.conditions ? c.conditions.Append(*row.conditions) : c.conditions.AppendNull();
  }
  // Counted even when a text append failed; the columns may then differ in length, but build stops
  // at the status before using them.
  ++c.rows;
}

kx_common::Result<RecordBatchPtr> TradeRows::build() {
  Columns& c = *columns_;
  KX_ARROW_TRY(c.status);
  const int64_t rows = c.rows;
  // Each index is the column's position in trade_schema, so a change to the schema's order has to
  // be matched here.
  std::vector<std::shared_ptr<arrow::Array>> arrays(10);
  KX_ARROW_TRY(c.timestamp.Finish(&arrays[0]));
  KX_ARROW_TRY(c.received_at.Finish(&arrays[1]));
  // The repeated columns take their length from `rows`, which must equal the builders' lengths for
  // a valid batch; with no trades all ten are empty.
  KX_ARROW_ASSIGN(arrays[2], arrow::MakeArrayFromScalar(arrow::StringScalar(c.provider), rows));
  KX_ARROW_ASSIGN(arrays[3],
                  arrow::MakeArrayFromScalar(arrow::StringScalar(c.symbol_raw), rows));
  KX_ARROW_TRY(c.symbol_id.Finish(&arrays[4]));
  KX_ARROW_TRY(c.price.Finish(&arrays[5]));
  KX_ARROW_TRY(c.quantity.Finish(&arrays[6]));
  KX_ARROW_TRY(c.side.Finish(&arrays[7]));
  KX_ARROW_TRY(c.trade_id.Finish(&arrays[8]));
  KX_ARROW_TRY(c.conditions.Finish(&arrays[9]));
  return make_batch(trade_schema(), std::move(arrays));
}

}  // namespace kx_connectors
