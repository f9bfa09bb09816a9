#pragma once

#include <cstdint>

#include "kx_expr/compiler/compiled_scan.h"
#include "kx_expr/indicators/kernel_frame.h"
#include "kx_expr/model/parameter_values.h"
#include "kx_expr/series/column_view.h"

namespace kx_expr {

// Runs a scan's register program over rows 0 .. length - 1 and returns its output column
// (Float64, no nulls). The inputs are the node's: one per state (only row 0 is read, a null
// reading as 0.0), then one per data column (nulls read as 0.0). Every parameter the program
// reads must have a numeric value, even one read only in a branch never taken.
OperatorResult eval_scan(const CompiledScan& scan, InputArrays inputs,
                         const ParameterValues& params, int64_t length);

}  // namespace kx_expr
