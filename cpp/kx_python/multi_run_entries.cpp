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

constexpr std::string_view kBatchParameters[] = {"strategy_jsons", "config_json", "store",
                                                 "max_parallelism"};
constexpr std::string_view kSweepParameters[] = {"strategy_json", "param_grid_json",
                                                 "config_json", "store", "max_parallelism"};

// An omitted max_parallelism is 0; None is refused like any other non-integer.
bool convert_max_parallelism(PyObject* slot, uint64_t& out) {
  out = 0;
  if (slot == nullptr) return true;
  return convert_argument("max_parallelism", [&] { return to_uint64(slot, out); });
}

PyObject* run_batch(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    const Signature signature{"run_batch", "", kBatchParameters, 3};
    PyObject* slots[4];
    if (!extract_call_arguments(signature, args, kwargs, slots)) return nullptr;
    std::vector<std::string> strategy_jsons;
    std::string config_json;
    const bool converted =
        convert_argument("strategy_jsons",
                         [&] { return to_text_list(slots[0], strategy_jsons); }) &&
        convert_argument("config_json", [&] { return to_text(slots[1], config_json); });
    if (!converted) return nullptr;
    auto store = DataStoreClass::extract_argument(slots[2], "store");
    if (!store) return nullptr;
    uint64_t max_parallelism = 0;
    if (!convert_max_parallelism(slots[3], max_parallelism)) return nullptr;

    auto config = parsed_or_raise(kx_core::parse_json_backtest_config(config_json));
    if (!config) return nullptr;
    auto strategies = compile_strategy_list(strategy_jsons);
    if (!strategies) return nullptr;
    const uint64_t threads = resolve_max_parallelism(max_parallelism);
    std::shared_ptr<const kx_data::StoreBackend> backend = (*store)->store;

    auto outputs = without_gil([&] {
      return kx_core::orchestrator::run_batch(*strategies, *config, *backend, threads);
    });
    auto results = value_or_raise(std::move(outputs));
    if (!results) return nullptr;
    return backtest_results_to_list(std::move(*results));
  });
}

PyObject* run_sweep(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    const Signature signature{"run_sweep", "", kSweepParameters, 4};
    PyObject* slots[5];
    if (!extract_call_arguments(signature, args, kwargs, slots)) return nullptr;
    std::string strategy_json;
    std::string param_grid_json;
    std::string config_json;
    if (!convert_text_arguments(signature, slots,
                                {&strategy_json, &param_grid_json, &config_json})) {
      return nullptr;
    }
    auto store = DataStoreClass::extract_argument(slots[3], "store");
    if (!store) return nullptr;
    uint64_t max_parallelism = 0;
    if (!convert_max_parallelism(slots[4], max_parallelism)) return nullptr;

    auto definition = parsed_or_raise(kx_strategy::parse_json_strategy_def(strategy_json));
    if (!definition) return nullptr;
    auto grid = parsed_or_raise(kx_core::parse_json_param_grid(param_grid_json));
    if (!grid) return nullptr;
    auto config = parsed_or_raise(kx_core::parse_json_backtest_config(config_json));
    if (!config) return nullptr;
    auto strategy = compile_or_raise(*definition);
    if (!strategy) return nullptr;
    const uint64_t threads = resolve_max_parallelism(max_parallelism);
    std::shared_ptr<const kx_data::StoreBackend> backend = (*store)->store;

    auto outputs = without_gil([&] {
      return kx_core::orchestrator::run_sweep(*strategy, *grid, *config, *backend, threads);
    });
    auto results = value_or_raise(std::move(outputs));
    if (!results) return nullptr;
    return backtest_results_to_list(std::move(*results));
  });
}

}  // namespace

PyMethodDef run_batch_method = {
    "run_batch", as_method(run_batch), METH_VARARGS | METH_KEYWORDS,
    "run_batch(strategy_jsons, config_json, store, max_parallelism=0)\n--\n\n"};
PyMethodDef run_sweep_method = {
    "run_sweep", as_method(run_sweep), METH_VARARGS | METH_KEYWORDS,
    "run_sweep(strategy_json, param_grid_json, config_json, store, max_parallelism=0)\n--\n\n"};

}  // namespace kx_python
