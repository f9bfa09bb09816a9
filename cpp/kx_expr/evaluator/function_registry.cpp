/*
 * Maps function names to callables with an allowed range of argument counts, and applies the
 * built-in ones row by row to doubles. eval_function finds the entry, checks the count and makes
 * the call. The built-ins hand a small lambda to `unary` or `binary`, which convert the arguments,
 * fill a new value buffer and attach a validity bitmap taken from the inputs.
 */
#include "kx_expr/evaluator/function_registry.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "kx_expr/evaluator/array_build.h"
#include "kx_expr/float_input.h"

namespace kx_expr {
namespace {

using kx_common::DataError;
using kx_common::Result;

// A count that overstates the list is taken as the list's size: never read past it.
size_t available(InputArrays arguments, size_t count) {
  return std::min(count, arguments.size());
}

// The operation also runs on the slots under nulls, which keeps the loop free of branches; it must
// therefore accept any double. Results there do not matter, because the validity bitmap comes from
// the input and not from the values.
template <typename Operation>
OperatorResult unary(InputArrays arguments, size_t count, Operation operation) {
  if (available(arguments, count) == 0) {
    return DataError::expression("unary function missing argument");
  }
  KX_ASSIGN_OR_RETURN(std::shared_ptr<arrow::DoubleArray> x,
                      function_arg_as_float64(arguments[0]));
  const int64_t length = x->length();
  KX_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Buffer> values, allocate_doubles(length));
  auto* out = reinterpret_cast<double*>(values->mutable_data());
  const double* in = x->raw_values();
  for (int64_t i = 0; i < length; ++i) out[i] = operation(in[i]);
  KX_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Buffer> validity,
                      combined_validity(*x, nullptr, length, false));
  return make_float64_array(length, std::move(values), std::move(validity));
}

// `prefer_first` says whether the first value wins over the second. The length check must precede
// the loop, which reads both arrays up to the first one's length.
template <typename Prefer>
OperatorResult binary(InputArrays arguments, size_t count, Prefer prefer_first) {
  const size_t given = available(arguments, count);
  if (given == 0) return DataError::expression("binary function missing lhs");
  if (given == 1) return DataError::expression("binary function missing rhs");
  KX_ASSIGN_OR_RETURN(std::shared_ptr<arrow::DoubleArray> a,
                      function_arg_as_float64(arguments[0]));
  KX_ASSIGN_OR_RETURN(std::shared_ptr<arrow::DoubleArray> b,
                      function_arg_as_float64(arguments[1]));
  if (a->length() != b->length()) {
    return DataError::expression("binary function argument length mismatch: " +
                                 std::to_string(a->length()) + " vs " +
                                 std::to_string(b->length()));
  }
  const int64_t length = a->length();
  KX_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Buffer> values, allocate_doubles(length));
  auto* out = reinterpret_cast<double*>(values->mutable_data());
  const double* first = a->raw_values();
  const double* second = b->raw_values();
  for (int64_t i = 0; i < length; ++i) {
    // A comparison with NaN is false, so the second value is picked. For min(NaN, 2) that is
    // already 2; for min(2, NaN) it is NaN, and the next line goes back to 2. The result is NaN
    // only when both are.
    double r = prefer_first(first[i], second[i]) ? first[i] : second[i];
    if (std::isnan(r)) r = first[i];
    out[i] = r;
  }
  KX_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Buffer> validity,
                      combined_validity(*a, b.get(), length, false));
  return make_float64_array(length, std::move(values), std::move(validity));
}

std::shared_ptr<const FunctionCallable> callable(OperatorResult (*function)(InputArrays, size_t)) {
  return std::make_shared<const FunctionCallable>(function);
}

}  // namespace

// Built-ins take the same route as later registrations, so registering one of these names again
// replaces the built-in.
FunctionRegistry::FunctionRegistry() {
  register_function("abs", 1, 1, callable(builtin_abs));
  register_function("sqrt", 1, 1, callable(builtin_sqrt));
  register_function("log", 1, 1, callable(builtin_log));
  register_function("exp", 1, 1, callable(builtin_exp));
  register_function("min", 2, 2, callable(builtin_min));
  register_function("max", 2, 2, callable(builtin_max));
}

void FunctionRegistry::register_function(std::string_view name, size_t min_args,
                                         size_t max_args,
                                         std::shared_ptr<const FunctionCallable> func) {
  entries_.insert_or_assign(std::string(name), FunctionEntry{std::move(func), min_args, max_args});
}

// The pointer leads into the registry's own table, so it must not outlive the registry.
const FunctionEntry* FunctionRegistry::find(std::string_view name) const {
  const auto found = entries_.find(name);
  return found == entries_.end() ? nullptr : &found->second;
}

OperatorResult eval_function(const FunctionRegistry& registry, std::string_view name,
                             InputArrays arguments, size_t count) {
  const FunctionEntry* entry = registry.find(name);
  if (entry == nullptr) {
    return DataError::unsupported("unknown expression function '" + std::string(name) + "'");
  }
  // This checks the stated count, not the size of the list. A count of 2 with a single array
  // passes for "min" and is then refused in `binary` as a missing rhs, so a registered callable
  // has to check the list for itself.
  if (count < entry->min_args || count > entry->max_args) {
    return DataError::expression("function '" + std::string(name) + "' expected " +
                                 std::to_string(entry->min_args) + "..=" +
                                 std::to_string(entry->max_args) + " args, got " +
                                 std::to_string(count));
  }
  return (*entry->func)(arguments, count);
}

// Gives unary and binary functions the same error text for an argument that is not numeric.
Result<std::shared_ptr<arrow::DoubleArray>> function_arg_as_float64(
    const std::shared_ptr<arrow::Array>& argument) {
  return as_float64_array(argument, "expected numeric array for function evaluation, got ");
}

OperatorResult builtin_abs(InputArrays arguments, size_t count) {
  return unary(arguments, count, [](double x) { return std::fabs(x); });
}

// A negative input gives NaN, which stays a value and does not become null.
OperatorResult builtin_sqrt(InputArrays arguments, size_t count) {
  return unary(arguments, count, [](double x) { return std::sqrt(x); });
}

// Zero gives minus infinity and a negative input NaN; both stay values in the result.
OperatorResult builtin_log(InputArrays arguments, size_t count) {
  return unary(arguments, count, [](double x) { return std::log(x); });
}

// Large inputs overflow to infinity: 1000 does, since doubles end near e to the power 709.8.
OperatorResult builtin_exp(InputArrays arguments, size_t count) {
  return unary(arguments, count, [](double x) { return std::exp(x); });
}

// The comparison is strict, so equal values yield the second: min(0.0, -0.0) is -0.0, and the
// swapped call gives 0.0.
OperatorResult builtin_min(InputArrays arguments, size_t count) {
  return binary(arguments, count, [](double a, double b) { return a < b; });
}

// For (3, 5) the test is false and picks 5; for (5, 3) it is true and picks 5 again. Ties yield
// the second value here too.
OperatorResult builtin_max(InputArrays arguments, size_t count) {
  return binary(arguments, count, [](double a, double b) { return a > b; });
}

}  // namespace kx_expr
