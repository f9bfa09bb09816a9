#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kx_core/config/backtest_config.h"
#include "kx_core/config/param_grid.h"
#include "kx_core/pipeline/run_output.h"
#include "kx_data/store.h"
#include "kx_python/arguments.h"
#include "kx_python/boundary.h"
#include "kx_python/py_ref.h"
#include "kx_strategy/compiled_strategy.h"

namespace kx_python {

// Every text compiled, in list order; the first failure ends the walk with its error set.
std::optional<std::vector<kx_strategy::CompiledStrategy>> compile_strategy_list(
    const std::vector<std::string>& texts);

// The thread count of a multi-run call: the count itself, or for 0 the processors online
// (4 when the system cannot tell).
uint64_t resolve_max_parallelism(uint64_t max_parallelism);

// An omitted max_parallelism is 0; None is refused like any other non-integer.
bool convert_max_parallelism(PyObject* slot, uint64_t& out);

// The inputs of a batch call, every argument bound, read and compiled.
struct BatchCall {
  std::vector<kx_strategy::CompiledStrategy> strategies;
  kx_core::BacktestConfig config;
  std::shared_ptr<const kx_data::StoreBackend> store;
  uint64_t threads = 0;
};
// Binds (strategy_jsons, config_json, store, max_parallelism=0), reads the configuration,
// compiles every strategy in list order and resolves the thread count; nullopt with the Python
// error of the first failure set.
std::optional<BatchCall> read_batch_call(std::string_view function, PyObject* args,
                                         PyObject* kwargs);

// The inputs of a sweep call.
struct SweepCall {
  kx_strategy::CompiledStrategy strategy;
  kx_core::ParamGrid grid;
  kx_core::BacktestConfig config;
  std::shared_ptr<const kx_data::StoreBackend> store;
  uint64_t threads = 0;
};
// Binds (strategy_json, param_grid_json, config_json, store, max_parallelism=0) from `slots`,
// then runs `bind_rest` for the parameters after them, then reads the three texts in that
// order, compiles the strategy and resolves the thread count; nullopt with the Python error of
// the first failure set.
std::optional<SweepCall> read_sweep_call(const Signature& signature, PyObject* const* slots,
                                         const std::function<bool()>& bind_rest);

// A new list of objects made by `wrap` from the values, which they take over, in order;
// nullptr with the Python error set when an object cannot be made (the list releases the
// objects already made, the remaining values go with the vector).
template <class T>
PyObject* objects_to_list(std::vector<T>&& values, PyObject* (*wrap)(T&&)) {
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(values.size())));
  if (!list) {
    PyErr_Print();
    panic("Python API call failed");
  }
  for (size_t i = 0; i < values.size(); ++i) {
    PyObject* object = wrap(std::move(values[i]));
    if (object == nullptr) return nullptr;
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), object);
  }
  return list.release();
}

// A new list of BacktestResult objects that take the outputs over, in order.
PyObject* backtest_results_to_list(std::vector<kx_core::RunOutput>&& outputs);

}  // namespace kx_python
