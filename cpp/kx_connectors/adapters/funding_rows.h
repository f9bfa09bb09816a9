#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "kx_common/result.h"
#include "kx_connectors/data_connector.h"

namespace kx_connectors {

// The columns of a funding batch of one symbol, sized once, filled in one pass.
class FundingRows {
 public:
  FundingRows(int64_t capacity, std::string_view symbol);
  ~FundingRows();
  FundingRows(const FundingRows&) = delete;
  FundingRows& operator=(const FundingRows&) = delete;

  // `timestamp` in nanoseconds; a mark price of none is null.
  void append(int64_t timestamp, double funding_rate, std::optional<double> mark_price);
  // A batch in the funding schema; DataError::Arrow when the columns cannot be built.
  kx_common::Result<RecordBatchPtr> build();

 private:
  struct Columns;
  std::unique_ptr<Columns> columns_;
};

}  // namespace kx_connectors
