// py_run_stochastic: simulates price paths of a preset or user-written stochastic model.
#include <string>
#include <vector>

#include "kx_common/json/value.h"
#include "kx_python/arguments.h"
#include "kx_python/boundary.h"
#include "kx_python/entry_points.h"
#include "kx_python/entry_support.h"
#include "kx_python/gil.h"
#include "kx_python/python_values.h"
#include "kx_python/stored_paths.h"
#include "kx_research/stochastic/compiler.h"
#include "kx_research/stochastic/runner.h"
#include "kx_research/stochastic/stochastic_config.h"

namespace kx_python {

namespace {

constexpr std::string_view kParameters[] = {"sim_config_json"};
constexpr Signature kSignature{"py_run_stochastic", "", kParameters, 1};

PyObject* py_run_stochastic(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    PyObject* slots[1];
    if (!extract_call_arguments(kSignature, args, kwargs, slots)) return nullptr;
    std::string config_json;
    // With a single argument the conversion is called directly, and the parameter name is passed
    // along for the error message.
    if (!convert_argument("sim_config_json", [&] { return to_text(slots[0], config_json); })) {
      return nullptr;
    }
    // The text is parsed to a generic JSON value, not a typed record, because the model, the
    // settings and the device request are each read from the same tree below.
    auto config = parsed_or_raise(kx_common::json::parse_json_value(config_json));
    if (!config) return nullptr;
    auto definition = value_or_raise(kx_research::stochastic_model_from_config(*config));
    if (!definition) return nullptr;
    // This step returns plain settings, not a Result, so there is no failure to check. It runs
    // only after the model definition has been accepted.
    const kx_research::StochasticSettings settings =
        kx_research::stochastic_settings_from_config(*config);
    auto model = value_or_raise(kx_research::compile_sde_model(*definition));
    if (!model) return nullptr;
    // Model errors come first: the device is looked at only once the model compiles.
    if (kx_research::requests_gpu_device(*config)) {
      // A GPU request ends in ValueError before any path is simulated; it does not fall back to a
      // processor run.
      PyErr_SetString(PyExc_ValueError,
                      "CUDA support not compiled. This build simulates on the processor only; "
                      "rebuild velmora with its optional CUDA feature enabled to use a GPU.");
      return nullptr;
    }

    // Model and settings are C++ values owned by this frame, so the simulation can use them
    // without the interpreter lock. Its error is raised only after the lock is held again.
    auto simulated = without_gil([&] { return kx_research::run_stochastic(*model, settings); });
    auto summary = value_or_raise(std::move(simulated));
    if (!summary) return nullptr;
    // The runner receives the compiled model and the settings, not the definition, so the name is
    // filled in here, before the summary is serialized.
    summary->model_name = definition->name;
    // The paths are taken out so that they bypass the JSON text. With 10000 paths of 252 steps,
    // that spares writing and parsing more than 2.5 million numbers.
    std::optional<std::vector<std::vector<double>>> paths = std::move(summary->paths);
    // Moving from an optional leaves it engaged with a moved-from vector, so the reset is needed
    // to make the summary hold no paths at all.
    summary->paths.reset();

    PyRef dict = serialized_json_loads(&kx_research::stochastic_result_serialize, *summary);
    if (!dict) return nullptr;
    // The paths go in after json.loads has built the dict. On failure the PyRef drops the
    // half-finished dict.
    if (!set_stored_paths(dict.get(), paths)) return nullptr;
    return dict.release();
  });
}

}  // namespace

PyMethodDef py_run_stochastic_method = {
    "py_run_stochastic", as_method(py_run_stochastic), METH_VARARGS | METH_KEYWORDS,
    "py_run_stochastic(sim_config_json)\n--\n\n"
    "Stochastic simulation via SDE expression DSL.\n\n`sim_config_json` must be a "
    "JSON-serialised config. Example:\n```json\n{\n  \"model\": {\n    \"name\": "
    "\"garch_jd\",\n    \"drift\": \"mu\",\n    \"diffusion\": \"sqrt(h)\",\n    "
    "\"jump_intensity\": \"lambda\",\n    \"jump_size\": \"normal(mu_j, sigma_j)\",\n    "
    "\"state_vars\": {\"h\": 1e-4},\n    \"state_update\": {\"h\": \"omega + alpha * (ret - "
    "mu) ** 2 + beta * h\"},\n    \"params\": {\"mu\": 0.08, \"omega\": 1e-6, \"alpha\": 0.1, "
    "\"beta\": 0.85,\n               \"lambda\": 5.0, \"mu_j\": -0.02, \"sigma_j\": 0.04}\n  "
    "},\n  \"n_paths\": 10000,\n  \"n_steps\": 252,\n  \"dt\": 0.003968,\n  \"s0\": 100.0,\n  "
    "\"confidence_levels\": [0.05, 0.25, 0.50, 0.75, 0.95],\n  \"rng_seed\": 42,\n  "
    "\"store_paths\": false\n}\n```\n\nFor presets, pass `\"preset\": \"gbm\"` instead of "
    "full model definition."};

}  // namespace kx_python
