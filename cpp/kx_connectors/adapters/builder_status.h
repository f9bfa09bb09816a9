#pragma once

#include <initializer_list>

#include <arrow/array/builder_base.h>
#include <arrow/status.h>

#include "kx_common/error.h"

namespace kx_connectors::adapters {

// The first failure among the column builders of one batch; once set, appends are skipped and
// finishing reports it as DataError::Arrow.
class BuilderStatus {
 public:
  void keep(arrow::Status status) {
    if (status_.ok()) status_ = std::move(status);
  }
  bool ok() const { return status_.ok(); }
  kx_common::DataError error() const { return kx_common::DataError::arrow(status_); }

  // Reserves `rows` more slots in every builder.
  void reserve(std::initializer_list<arrow::ArrayBuilder*> builders, int64_t rows) {
    for (arrow::ArrayBuilder* builder : builders) keep(builder->Reserve(rows));
  }

 private:
  arrow::Status status_;
};

}  // namespace kx_connectors::adapters
