// run and run_json: one complete backtest against a DataStore.
#include <optional>
#include <string>

#include "kx_analytics/metrics_json.h"
#include "kx_common/json/writer.h"
#include "kx_common/pretty_fields.h"
#include "kx_core/orchestrator/orchestrator.h"
#include "kx_core/results/pretty_manifest_field.h"
#include "kx_python/arguments.h"
#include "kx_python/backtest_result.h"
#include "kx_python/boundary.h"
#include "kx_python/datastore.h"
#include "kx_python/entry_points.h"
#include "kx_python/entry_support.h"
#include "kx_python/gil.h"
#include "kx_python/python_values.h"
#include "kx_python/run_inputs.h"

namespace kx_python {

namespace {

// The order fixes the slots: the texts are 0 and 1, the store is 2.
constexpr std::string_view kParameters[] = {"strategy_json", "config_json", "store"};

// The front half both functions share: bind, read, compile, then run without the interpreter
// lock. nullopt with the Python error set on the first failure.
std::optional<kx_core::RunOutput> run_from_arguments(std::string_view function, PyObject* args,
                                                     PyObject* kwargs) {
  // Built anew for each call because the function name differs: run and run_json share the
  // parameters, but the binder is given the name the caller used.
  const Signature signature{function, "", kParameters, 3};
  PyObject* slots[3];
  if (!extract_call_arguments(signature, args, kwargs, slots)) return std::nullopt;
  std::string strategy_json;
  std::string config_json;
  if (!convert_text_arguments(signature, slots, {&strategy_json, &config_json})) {
    return std::nullopt;
  }
  auto store = DataStoreClass::extract_argument(slots[2], "store");
  if (!store) return std::nullopt;
  // Our own reference keeps the backend alive after the lock is released, whatever other threads
  // do with the Python store.
  std::shared_ptr<const kx_data::StoreBackend> backend = (*store)->store;

  auto inputs = read_run_inputs(strategy_json, config_json);
  if (!inputs) return std::nullopt;
  // The evaluator is created inside the lambda, so it serves this one run and is gone when the
  // lambda returns. Nothing in here may call into Python; errors come back in output and are
  // raised below, with the lock held.
  auto output = without_gil([&] {
    auto evaluator = kx_core::orchestrator::default_signal_evaluator();
    return kx_core::orchestrator::run(*evaluator, inputs->strategy, inputs->config, *backend);
  });
  return value_or_raise(std::move(output));
}

// The manifest, the metrics and the two counts, pretty-printed.
std::string run_json_text(const kx_core::RunOutput& output) {
  // The writer fills text through a reference, so text is declared before it and is complete only
  // after the closing pretty_end_object. Fields appear in the order of the calls, which makes that
  // order part of the output.
  std::string text;
  kx_common::json::Writer writer(text, kx_common::json::Writer::Layout::Pretty);
  writer.begin_object();
  kx_core::pretty_field_manifest(writer, "manifest", output.manifest);
  kx_analytics::pretty_field_metrics(writer, "metrics", output.metrics);
  kx_common::pretty_field_u64(writer, "trade_count", output.trade_count());
  // Only the number is written: a run with two warnings gives 2 here.
  kx_common::pretty_field_u64(writer, "warning_count", output.warnings.size());
  kx_common::pretty_end_object(writer);
  return text;
}

PyObject* run(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    auto output = run_from_arguments("run", args, kwargs);
    if (!output) return nullptr;
    // The run is moved into the result object, so output must not be read after this.
    return new_backtest_result_object(std::move(*output));
  });
}

PyObject* run_json(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    auto output = run_from_arguments("run_json", args, kwargs);
    if (!output) return nullptr;
    // Unlike run, this keeps nothing of the run but its text; the RunOutput is destroyed on
    // return.
    return new_str(run_json_text(*output)).release();
  });
}

}  // namespace

// Both records must live as long as the functions made from them, which point to them rather than
// copy them.
PyMethodDef run_json_method = {"run_json", as_method(run_json), METH_VARARGS | METH_KEYWORDS,
                               "run_json(strategy_json, config_json, store)\n--\n\n"};
PyMethodDef run_method = {"run", as_method(run), METH_VARARGS | METH_KEYWORDS,
                          "run(strategy_json, config_json, store)\n--\n\n"};

}  // namespace kx_python
