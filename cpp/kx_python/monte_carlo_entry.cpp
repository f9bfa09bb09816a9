// py_run_monte_carlo: bootstraps a finished backtest into percentile summaries and, when asked
// for, its simulated paths.
#include <string>
#include <vector>

#include "kx_core/config/research_config.h"
#include "kx_python/arguments.h"
#include "kx_python/backtest_result.h"
#include "kx_python/boundary.h"
#include "kx_python/entry_points.h"
#include "kx_python/entry_support.h"
#include "kx_python/gil.h"
#include "kx_python/python_values.h"
#include "kx_python/stored_paths.h"
#include "kx_research/monte_carlo/monte_carlo.h"
#include "kx_research/monte_carlo/monte_carlo_inputs.h"

namespace kx_python {

namespace {

constexpr std::string_view kParameters[] = {"result", "mc_config_json"};
// Both parameters are required, so neither slot needs the null check that optional ones get.
constexpr Signature kSignature{"py_run_monte_carlo", "", kParameters, 2};

PyObject* py_run_monte_carlo(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    PyObject* slots[2];
    if (!extract_call_arguments(kSignature, args, kwargs, slots)) return nullptr;
    auto result = BacktestResultClass::extract_argument(slots[0], "result");
    if (!result) return nullptr;
    std::string config_json;
    if (!convert_argument("mc_config_json", [&] { return to_text(slots[1], config_json); })) {
      return nullptr;
    }
    // Parsing waits until both arguments are converted, so a result of the wrong type is reported
    // before a malformed configuration.
    auto config = parsed_or_raise(kx_core::parse_json_monte_carlo_config(config_json));
    if (!config) return nullptr;
    // Copied out under the lock, so the engine reads no memory the Python object owns.
    auto inputs = value_or_raise(kx_research::monte_carlo_inputs(**result));
    if (!inputs) return nullptr;

    // The lambda touches only locals of this frame and no Python object, which is what allows the
    // lock to be released. Its outcome stays a plain value, and an error becomes a Python
    // exception only after the lock is held again.
    auto simulated = without_gil([&] {
      return kx_research::run_monte_carlo(inputs->equity, inputs->trade_pnls, *config);
    });
    auto summary = value_or_raise(std::move(simulated));
    if (!summary) return nullptr;
    // The paths leave the summary before it is serialized, so this potentially large array reaches
    // the dict through set_stored_paths instead.
    std::optional<std::vector<std::vector<double>>> paths = std::move(summary->paths);
    // Moving from an optional leaves it engaged around an emptied vector. Without the reset the
    // serializer would still find paths present, as an empty list.
    summary->paths.reset();

    PyRef dict = serialized_json_loads(&kx_research::monte_carlo_result_serialize, *summary);
    if (!dict) return nullptr;
    // The dict is still owned by the PyRef here, so a failure frees it on return; only release()
    // below passes it to the caller. An empty optional is handed over as well, which leaves the
    // case of unstored paths to set_stored_paths.
    if (!set_stored_paths(dict.get(), paths)) return nullptr;
    return dict.release();
  });
}

}  // namespace

PyMethodDef py_run_monte_carlo_method = {
    "py_run_monte_carlo", as_method(py_run_monte_carlo), METH_VARARGS | METH_KEYWORDS,
    "py_run_monte_carlo(result, mc_config_json)\n--\n\n"
    "Monte Carlo simulation on an existing backtest result.\n\n`mc_config_json` must be a "
    "JSON-serialised `MonteCarloConfig`. Example:\n```json\n{\n  \"n_paths\": 1000,\n  "
    "\"method\": {\"type\": \"return_bootstrap\"},\n  \"confidence_levels\": [0.05, 0.25, "
    "0.50, 0.75, 0.95],\n  \"rng_seed\": 42,\n  \"initial_capital\": 10000.0,\n  "
    "\"store_paths\": false\n}\n```\nFor `block_bootstrap`:\n```json\n{\"type\": "
    "\"block_bootstrap\", \"block_size\": 20}\n```\nFor `trade_bootstrap`:\n```json\n{\"type\": "
    "\"trade_bootstrap\"}\n```"};

}  // namespace kx_python
