#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kx_common/result.h"
#include "kx_expr/compiler/compiled_scan.h"
#include "kx_expr/model/expr.h"

namespace kx_expr {

// What one update expression of a scan is compiled against: the names it may read and the
// program it is appended to.
struct ScanBodyContext {
  const std::vector<std::string>& state_names;
  // Update name to step index, for the steps compiled so far (a later step of one name replaces
  // an earlier one).
  const std::map<std::string, uint64_t>& step_by_name;
  const std::vector<uint64_t>& step_result_registers;
  const std::vector<std::string>& column_names;
  const std::vector<std::string>& param_names;
  std::vector<ScanOp>& instructions;
  // Column-wise sub-expressions moved out of the row loop; the n-th is read as data column
  // column_names.size() + n.
  std::vector<Expr>& hoisted;
};

// Appends the instructions of one update expression, operands first, and returns the register
// holding its value. Nothing is shared within a step: a repeated sub-expression is emitted again.
kx_common::Result<uint64_t> compile_scan_body(const Expr& expr, ScanBodyContext& context);

}  // namespace kx_expr
