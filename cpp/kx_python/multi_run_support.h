#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kx_core/pipeline/run_output.h"
#include "kx_strategy/compiled_strategy.h"

namespace kx_python {

// Reads one strategy text and compiles it; nullopt with ValueError set when either fails.
std::optional<kx_strategy::CompiledStrategy> parse_and_compile_strategy(std::string_view text);

// Every text compiled, in list order; the first failure ends the walk with its error set.
std::optional<std::vector<kx_strategy::CompiledStrategy>> compile_strategy_list(
    const std::vector<std::string>& texts);

// The thread count of a multi-run call: the count itself, or for 0 the processors online
// (4 when the system cannot tell).
uint64_t resolve_max_parallelism(uint64_t max_parallelism);

// A new list of BacktestResult objects that take the outputs over, in order; nullptr with the
// Python error set when an object cannot be made.
PyObject* backtest_results_to_list(std::vector<kx_core::RunOutput>&& outputs);

}  // namespace kx_python
