#pragma once

#include <arrow/array.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "kx_expr/series/column_view.h"

namespace kx_expr {

// A built-in scalar function: (argument arrays, count of arguments) -> array or error.
using FunctionCallable = std::function<OperatorResult(InputArrays, size_t)>;

struct FunctionEntry {
  std::shared_ptr<const FunctionCallable> func;
  size_t min_args = 0;  // inclusive
  size_t max_args = 0;  // inclusive
};

// The functions a Function node may call, by exact, case-sensitive name. Read only once built,
// so one registry serves any number of threads.
class FunctionRegistry {
 public:
  // The six built-ins, in this order: abs, sqrt, log, exp (one argument), min, max (two).
  FunctionRegistry();

  // Inserts or replaces the entry of `name`.
  void register_function(std::string_view name, size_t min_args, size_t max_args,
                         std::shared_ptr<const FunctionCallable> func);

  const FunctionEntry* find(std::string_view name) const;

 private:
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const {
      return std::hash<std::string_view>{}(name);
    }
  };
  std::unordered_map<std::string, FunctionEntry, NameHash, std::equal_to<>> entries_;
};

// Calls the function registered under `name` with the first `count` of `arguments`. Unknown
// names are Unsupported "unknown expression function '{}'"; a count outside the entry's bounds
// is "function '{}' expected {}..={} args, got {}".
OperatorResult eval_function(const FunctionRegistry& registry, std::string_view name,
                             InputArrays arguments, size_t count);

// The numeric view of a function argument; other types are refused with "expected numeric
// array for function evaluation, got {}".
kx_common::Result<std::shared_ptr<arrow::DoubleArray>> function_arg_as_float64(
    const std::shared_ptr<arrow::Array>& argument);

// The built-ins. Every result is a Float64 array whose row is null exactly where an argument it
// reads is null; NaN is an ordinary value.
OperatorResult builtin_abs(InputArrays arguments, size_t count);
OperatorResult builtin_sqrt(InputArrays arguments, size_t count);
OperatorResult builtin_log(InputArrays arguments, size_t count);
OperatorResult builtin_exp(InputArrays arguments, size_t count);
// The smaller (larger) value; one NaN operand yields the other, equal operands the second.
OperatorResult builtin_min(InputArrays arguments, size_t count);
OperatorResult builtin_max(InputArrays arguments, size_t count);

}  // namespace kx_expr
