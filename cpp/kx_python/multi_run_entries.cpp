// run_batch and run_sweep: many full backtests on one load of the data.
#include <memory>
#include <string>
#include <vector>

#include "kx_core/config/param_grid.h"
#include "kx_core/drivers/run_batch.h"
#include "kx_core/drivers/run_sweep.h"
#include "kx_python/arguments.h"
#include "kx_python/boundary.h"
#include "kx_python/datastore.h"
#include "kx_python/entry_points.h"
#include "kx_python/entry_support.h"
#include "kx_python/gil.h"
#include "kx_python/multi_run_support.h"
#include "kx_strategy/strategy_def.h"

namespace kx_python {

namespace {

// These positions are a contract with read_sweep_call, which takes the three texts from slots 0 to
// 2, the store from slot 3 and the thread count from slot 4.
constexpr std::string_view kSweepParameters[] = {"strategy_json", "param_grid_json",
                                                 "config_json", "store", "max_parallelism"};

PyObject* run_batch(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    auto call = read_batch_call("run_batch", args, kwargs);
    if (!call) return nullptr;
    // An engine failure cannot be raised inside the lambda, because setting a Python exception
    // needs the lock. It comes back in outputs, and value_or_raise turns it into an exception
    // afterwards.
    auto outputs = without_gil([&] {
      return kx_core::orchestrator::run_batch(call->strategies, call->config, *call->store,
                                              call->threads);
    });
    auto results = value_or_raise(std::move(outputs));
    if (!results) return nullptr;
    // The outputs are moved into the Python objects, so results must not be read after this call.
    return backtest_results_to_list(std::move(*results));
  });
}

PyObject* run_sweep(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    const Signature signature{"run_sweep", "", kSweepParameters, 4};
    PyObject* slots[5];
    if (!extract_call_arguments(signature, args, kwargs, slots)) return nullptr;
    // No parameter follows max_parallelism here, so the hook has nothing to bind and just reports
    // success; returning false would end the call without a Python error set.
    auto call = read_sweep_call(signature, slots, [] { return true; });
    if (!call) return nullptr;
    auto outputs = without_gil([&] {
      return kx_core::orchestrator::run_sweep(call->strategy, call->grid, call->config,
                                              *call->store, call->threads);
    });
    auto results = value_or_raise(std::move(outputs));
    if (!results) return nullptr;
    // The list keeps the order in which the driver returned its outputs; nothing is sorted or
    // filtered on the way.
    return backtest_results_to_list(std::move(*results));
  });
}

}  // namespace

// The doc text shows max_parallelism=0, which has to agree with the value convert_max_parallelism
// gives an omitted argument.
PyMethodDef run_batch_method = {
    "run_batch", as_method(run_batch), METH_VARARGS | METH_KEYWORDS,
    "run_batch(strategy_jsons, config_json, store, max_parallelism=0)\n--\n\n"};
PyMethodDef run_sweep_method = {
    "run_sweep", as_method(run_sweep), METH_VARARGS | METH_KEYWORDS,
    "run_sweep(strategy_json, param_grid_json, config_json, store, max_parallelism=0)\n--\n\n"};

}  // namespace kx_python
