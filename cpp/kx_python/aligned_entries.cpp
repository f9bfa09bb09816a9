// load_and_align and run_on_aligned: load and align once, run any number of times.
#include <memory>
#include <optional>
#include <string>

#include "kx_core/orchestrator/orchestrator.h"
#include "kx_python/aligned_data.h"
#include "kx_python/arguments.h"
#include "kx_python/backtest_result.h"
#include "kx_python/boundary.h"
#include "kx_python/datastore.h"
#include "kx_python/entry_points.h"
#include "kx_python/entry_support.h"
#include "kx_python/gil.h"
#include "kx_python/run_inputs.h"

namespace kx_python {

namespace {

constexpr std::string_view kLoadParameters[] = {"config_json", "store"};
constexpr Signature kLoadSignature{"load_and_align", "", kLoadParameters, 2};

// Checks the arguments from cheap to costly: binding, config text, store type, config parse. A bad
// call therefore fails before any loading starts. The loaded value is moved into the returned
// object, so the bars are not duplicated on the way out.
PyObject* load_and_align(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    PyObject* slots[2];
    if (!extract_call_arguments(kLoadSignature, args, kwargs, slots)) return nullptr;
    std::string config_json;
    // One output string means that just slot 0 is read as text; slot 1 holds the store object and
    // is extracted on the next line.
    if (!convert_text_arguments(kLoadSignature, slots, {&config_json})) return nullptr;
    auto store = DataStoreClass::extract_argument(slots[1], "store");
    if (!store) return nullptr;
    auto config = parsed_or_raise(kx_core::parse_json_backtest_config(config_json));
    if (!config) return nullptr;
    // A local owner keeps the backend alive during the load, when other Python threads may run and
    // drop their references to the store object.
    std::shared_ptr<const kx_data::StoreBackend> backend = (*store)->store;
    // The lambda must not touch Python objects or set exceptions, since the GIL is released while
    // it runs. It works on the parsed config and the backend alone.
    auto loaded =
        without_gil([&] { return kx_core::orchestrator::load_and_align(*config, *backend); });
    // Turning an engine error into a Python exception needs the GIL, so it waits until without_gil
    // has returned.
    auto value = value_or_raise(std::move(loaded));
    if (!value) return nullptr;
    return new_aligned_data_object(AlignedDataValue::from_loaded(std::move(*value)));
  });
}

constexpr std::string_view kRunParameters[] = {"strategy_json", "config_json", "aligned"};
constexpr Signature kRunSignature{"run_on_aligned", "", kRunParameters, 3};

// Can be called repeatedly with one aligned object, because the bars are read through a pointer to
// const and the other inputs are built anew for the call. Both JSON texts are parsed after the
// aligned object is extracted, so a wrong object is reported ahead of a faulty strategy or config.
PyObject* run_on_aligned(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    PyObject* slots[3];
    if (!extract_call_arguments(kRunSignature, args, kwargs, slots)) return nullptr;
    std::string strategy_json;
    std::string config_json;
    // Fills the strings from slots 0 and 1 in that order, which must match the order of
    // kRunParameters.
    if (!convert_text_arguments(kRunSignature, slots, {&strategy_json, &config_json})) {
      return nullptr;
    }
    auto aligned = AlignedDataClass::extract_argument(slots[2], "aligned");
    if (!aligned) return nullptr;
    auto inputs = read_run_inputs(strategy_json, config_json);
    if (!inputs) return nullptr;
    // The bars are shared, not copied; the symbol list and version are the call's own.
    std::shared_ptr<const kx_core::AlignedBars> bars = (*aligned)->bars;
    std::vector<kx_core::SymbolId> symbols = (*aligned)->symbols;
    std::string data_version = (*aligned)->data_version;
    // Everything captured here is a C++ local that outlives the call, so the run does not depend
    // on the Python arguments staying alive. The evaluator is created inside and lasts for this
    // run alone.
    auto output = without_gil([&] {
      auto evaluator = kx_core::orchestrator::default_signal_evaluator();
      // This route carries no exogenous data and no finer execution bars.
      const kx_core::ExoColumns no_exo_columns;
      const kx_core::ExoSourceBatches no_exo_sources;
      return kx_core::orchestrator::run_on_aligned(*evaluator, inputs->strategy, inputs->config,
                                                   *bars, std::nullopt, symbols, data_version,
                                                   no_exo_columns, no_exo_sources);
    });
    auto value = value_or_raise(std::move(output));
    if (!value) return nullptr;
    return new_backtest_result_object(std::move(*value));
  });
}

}  // namespace

PyMethodDef load_and_align_method = {
    "load_and_align", as_method(load_and_align), METH_VARARGS | METH_KEYWORDS,
    "load_and_align(config_json, store)\n--\n\n"
    "Load and align bar data (phases 1-2 only). Returns an opaque handle\n"
    "that can be passed to `run_on_aligned()` multiple times."};
PyMethodDef run_on_aligned_method = {
    "run_on_aligned", as_method(run_on_aligned), METH_VARARGS | METH_KEYWORDS,
    "run_on_aligned(strategy_json, config_json, aligned)\n--\n\n"
    "Run a backtest on pre-loaded aligned data (phases 3-6 only).\n"
    "Skips disk I/O entirely \xE2\x80\x94 useful for diagnostics, sweeps, etc."};

}  // namespace kx_python
