/*
 * Executes a compiled scan over its input columns and produces one Float64 column. The work is
 * preparation for ScanRowProgram: eval_scan builds the program, then fills a shared slot array
 * with the initial states and the constants, and collects a raw pointer for each data column. Only
 * then does it run the row loop. Problems with parameters are returned as data errors, while
 * inputs that contradict the compiled scan throw InternalError.
 */
#include "kx_expr/evaluator/scan_execution.h"

#include <string>
#include <vector>

#include "kx_common/literal_value.h"
#include "kx_expr/compiler/internal_error.h"
#include "kx_expr/evaluator/array_build.h"
#include "kx_expr/evaluator/expr_evaluator.h"
#include "kx_expr/evaluator/scan_row_program.h"
#include "kx_expr/float_input.h"

namespace kx_expr {

namespace {

using kx_common::DataError;
using kx_common::LiteralValue;
using kx_common::Result;

Result<double> numeric_param(const ParameterValues& params, const std::string& name) {
  const LiteralValue* value = lookup_expr_param(params, name);
  if (value == nullptr) {
    return DataError::expression("scan references missing parameter '" + name + "'");
  }
  const std::optional<double> number = value->as_number();
  if (!number) {
    return DataError::expression("scan parameter '" + name + "' must be numeric, got " +
                                 kx_common::render_literal(*value));
  }
  return *number;
}

// The values of one data column, nulls read as 0.0; the column itself when it has none.
struct DataColumn {
  // `values` points into `array` or into `zero_filled`, so the struct owns whichever buffer is
  // being read and must outlive every use of the pointer.
  std::shared_ptr<arrow::DoubleArray> array;
  std::shared_ptr<arrow::Buffer> zero_filled;
  const double* values = nullptr;
};

Result<DataColumn> read_data_column(const std::shared_ptr<arrow::Array>& input, int64_t length) {
  DataColumn column;
  KX_ASSIGN_OR_RETURN(column.array, as_float64_array(input));
  const arrow::DoubleArray& array = *column.array;
  // The row loop indexes each column up to `length` without a bounds check, so a shorter column
  // would be read past its end.
  if (array.length() != length) {
    throw InternalError("scan data column has length " + std::to_string(array.length()) +
                        ", expected " + std::to_string(length));
  }
  if (!has_nulls(array)) {
    column.values = array.raw_values();
    return column;
  }
  KX_ASSIGN_OR_RETURN(column.zero_filled, allocate_doubles(length));
  auto* values = reinterpret_cast<double*>(column.zero_filled->mutable_data());
  const double* source = array.raw_values();
  for (int64_t row = 0; row < length; ++row) {
    // The double stored under a null row is unspecified, so it has to be replaced and not merely
    // copied.
    values[row] = array.IsValid(row) ? source[row] : 0.0;
  }
  column.values = values;
  return column;
}

}  // namespace

OperatorResult eval_scan(const CompiledScan& scan, InputArrays inputs,
                         const ParameterValues& params, int64_t length) {
  const ScanRowProgram program(scan);
  const size_t states = scan.num_states;
  const size_t columns = scan.data_column_names.size();
  // States come first, then data columns: with 2 states and 3 columns, inputs 0 and 1 are initial
  // values and inputs 2 to 4 are data. Extra inputs are ignored.
  if (inputs.size() < states + columns) {
    throw InternalError("scan node has " + std::to_string(inputs.size()) + " inputs, expected " +
                        std::to_string(states + columns));
  }
  // Starting from zeros is what makes a null or absent initial value read as 0.0, since the loop
  // below simply skips it.
  std::vector<double> slots(program.slot_count(), 0.0);

  for (size_t state = 0; state < states; ++state) {
    KX_ASSIGN_OR_RETURN(const std::shared_ptr<arrow::DoubleArray> init,
                        as_float64_array(inputs[state]));
    // Without rows there is no initial value to read; the states are never used.
    if (length > 0 && init->length() > 0 && init->IsValid(0)) {
      slots[program.state_slot(state)] = init->Value(0);
    }
  }

  // `data` keeps the buffers alive behind the raw pointers in `data_values`, so it must stay in
  // scope until the run has finished.
  std::vector<DataColumn> data(columns);
  std::vector<const double*> data_values(columns);
  for (size_t column = 0; column < columns; ++column) {
    KX_ASSIGN_OR_RETURN(data[column], read_data_column(inputs[states + column], length));
    data_values[column] = data[column].values;
  }

  std::vector<double> param_values;
  param_values.reserve(scan.param_names.size());
  // The values keep the order of `param_names`, because the program refers to parameters by
  // position.
  for (const std::string& name : scan.param_names) {
    KX_ASSIGN_OR_RETURN(const double value, numeric_param(params, name));
    param_values.push_back(value);
  }
  // This must precede the run, which never computes these registers itself. It writes register
  // slots only, so the initial states placed above are untouched.
  program.place_constants(slots, param_values);

  KX_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Buffer> output, allocate_doubles(length));
  program.run(slots, data_values, length, reinterpret_cast<double*>(output->mutable_data()));
  return make_float64_array(length, std::move(output), nullptr);
}

}  // namespace kx_expr
