#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kx_common/result.h"
#include "kx_python/py_error.h"
#include "kx_strategy/compiled_strategy.h"

namespace kx_python {

// The value of `result`, or nullopt with the Python error that `convert` makes of its error set.
template <class T>
std::optional<T> value_or_raise(kx_common::Result<T>&& result,
                                PyError (*convert)(const kx_common::DataError&)) {
  if (!result.ok()) {
    convert(result.error()).raise();
    return std::nullopt;
  }
  return std::move(result).value();
}

// The value of a JSON reader, or nullopt with ValueError "invalid json payload: ..." set.
template <class T>
std::optional<T> parsed_or_raise(kx_common::Result<T>&& parsed) {
  return value_or_raise(std::move(parsed), &json_error_to_pyerr);
}

// The value of an engine call, or nullopt with ValueError carrying the error's text set.
template <class T>
std::optional<T> value_or_raise(kx_common::Result<T>&& result) {
  return value_or_raise(std::move(result), &engine_error_to_pyerr);
}

// Compiles a parsed strategy; ValueError with the engine's text when it does not compile.
std::optional<kx_strategy::CompiledStrategy> compile_or_raise(
    const kx_strategy::StrategyDef& definition);

// Reads one strategy text and compiles it; nullopt with ValueError set when either fails.
std::optional<kx_strategy::CompiledStrategy> parse_and_compile_strategy(std::string_view text);

}  // namespace kx_python
