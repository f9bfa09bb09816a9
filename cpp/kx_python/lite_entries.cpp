// run_batch_lite and run_sweep_lite: many lite runs on one load of the data.
#include <string>

#include "kx_core/drivers/run_batch_lite.h"
#include "kx_core/drivers/run_sweep_lite.h"
#include "kx_python/arguments.h"
#include "kx_python/batch_result_lite.h"
#include "kx_python/boundary.h"
#include "kx_python/entry_points.h"
#include "kx_python/entry_support.h"
#include "kx_python/gil.h"
#include "kx_python/multi_run_support.h"

namespace kx_python {

namespace {

// The order fixes the slot numbers: read_sweep_call reads slots 0 to 4 for the first five names,
// and slot 5 is left to run_sweep_lite. A new name needs a larger slot array there.
constexpr std::string_view kSweepLiteParameters[] = {
    "strategy_json", "param_grid_json", "config_json", "store", "max_parallelism", "device"};

constexpr const char* kGpuRefusal =
    "GPU sweep requires a CUDA build: rebuild and reinstall velmora with its cuda feature "
    "enabled (pip install velmora[cuda]) on a machine with an NVIDIA GPU, or pass device=\"cpu\" "
    "to run the sweep on the processor.";

PyObject* run_batch_lite(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    auto call = read_batch_call("run_batch_lite", args, kwargs);
    if (!call) return nullptr;
    // The strategies, the configuration and a shared reference to the store live in call on this
    // stack frame. The driver can therefore read them while other Python threads run, even if one
    // of those drops its DataStore.
    auto outputs = without_gil([&] {
      return kx_core::orchestrator::run_batch_lite(call->strategies, call->config, *call->store,
                                                   call->threads);
    });
    auto results = value_or_raise(std::move(outputs));
    if (!results) return nullptr;
    return batch_results_to_list(std::move(*results));
  });
}

PyObject* run_sweep_lite(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    // The 4 is the number of required parameters, so max_parallelism and device may come back as
    // null slots.
    const Signature signature{"run_sweep_lite", "", kSweepLiteParameters, 4};
    PyObject* slots[6];
    if (!extract_call_arguments(signature, args, kwargs, slots)) return nullptr;
    std::string device = "cpu";
    // The lambda runs after max_parallelism is converted and before a text is parsed, so a device
    // of the wrong type is reported ahead of a malformed grid. An omitted device keeps the "cpu"
    // set above.
    auto call = read_sweep_call(signature, slots, [&] {
      return slots[5] == nullptr ||
             convert_argument("device", [&] { return to_text(slots[5], device); });
    });
    if (!call) return nullptr;
    // Only these two exact texts ask for a device this build does not have.
    if (device == "gpu" || device == "cuda") {
      // By now the texts are parsed and the strategy is compiled, so a broken grid passed with
      // device="gpu" raises the grid's error and not this one.
      PyErr_SetString(PyExc_ValueError, kGpuRefusal);
      return nullptr;
    }
    auto outputs = without_gil([&] {
      return kx_core::orchestrator::run_sweep_lite(call->strategy, call->grid, call->config,
                                                   *call->store, call->threads);
    });
    auto results = value_or_raise(std::move(outputs));
    if (!results) return nullptr;
    return batch_results_to_list(std::move(*results));
  });
}

}  // namespace

PyMethodDef run_batch_lite_method = {
    "run_batch_lite", as_method(run_batch_lite), METH_VARARGS | METH_KEYWORDS,
    "run_batch_lite(strategy_jsons, config_json, store, max_parallelism=0)\n--\n\n"};
PyMethodDef run_sweep_lite_method = {
    "run_sweep_lite", as_method(run_sweep_lite), METH_VARARGS | METH_KEYWORDS,
    "run_sweep_lite(strategy_json, param_grid_json, config_json, store, max_parallelism=0, "
    "device=\"cpu\")\n--\n\n"};

}  // namespace kx_python
