#pragma once

#include <arrow/array.h>

#include <memory>
#include <string>
#include <unordered_map>

#include "kx_common/result.h"
#include "kx_expr/compiler/compiled_expr.h"
#include "kx_expr/model/parameter_values.h"

namespace kx_expr {

// Column name (matched byte for byte) to one symbol's column; all of one length.
using InputColumns = std::unordered_map<std::string, std::shared_ptr<arrow::Array>>;
// Output name to the array computed for it.
using OutputColumns = std::unordered_map<std::string, std::shared_ptr<arrow::Array>>;

// What the run pipeline and the drivers evaluate compiled expressions through, one symbol at a
// time. `evaluate` changes nothing the caller can see and may run on several threads at once.
class SignalEvaluator {
 public:
  virtual ~SignalEvaluator() = default;

  // The arrays of the graph's named outputs over the given columns and parameter values.
  virtual kx_common::Result<OutputColumns> evaluate(const CompiledExpr& compiled,
                                                    const InputColumns& columns,
                                                    const ParameterValues& params) const = 0;
};

}  // namespace kx_expr
