// run_with_parquet and load_parquet_as_aligned: runs on one Parquet file held in memory.
#include <memory>
#include <string>

#include "kx_core/orchestrator/orchestrator.h"
#include "kx_python/aligned_data.h"
#include "kx_python/arguments.h"
#include "kx_python/backtest_result.h"
#include "kx_python/boundary.h"
#include "kx_python/entry_points.h"
#include "kx_python/entry_support.h"
#include "kx_python/gil.h"
#include "kx_data/mock_store.h"
#include "kx_python/parquet_input.h"
#include "kx_python/py_error.h"
#include "kx_python/run_inputs.h"

namespace kx_python {

namespace {

// The in-memory store over the file's bars, reporting `version_id` as its data version; nullptr
// with ValueError set when the file is refused. The read touches no Python object, so it may
// run with the interpreter lock released.
std::shared_ptr<const kx_data::MockDataStore> read_parquet_store(const std::string& path,
                                                                 const std::string& version_id,
                                                                 bool release_lock = false) {
  auto read = release_lock ? without_gil([&] { return read_parquet_file(path); })
                           : read_parquet_file(path);
  if (auto* refusal = std::get_if<std::string>(&read)) {
    PyError(PyExc_ValueError, *refusal).raise();
    return nullptr;
  }
  return std::make_shared<const kx_data::MockDataStore>(std::get<kx_data::BatchPtr>(read),
                                                        version_id);
}

constexpr std::string_view kRunParameters[] = {"strategy_json", "config_json", "parquet_path",
                                               "version_id"};
constexpr Signature kRunSignature{"run_with_parquet", "", kRunParameters, 4};

// The file is read, with the interpreter lock held, before any JSON: a file fault is reported
// even when the texts are faulty too.
PyObject* run_with_parquet(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    PyObject* slots[4];
    if (!extract_call_arguments(kRunSignature, args, kwargs, slots)) return nullptr;
    std::string strategy_json, config_json, parquet_path, version_id;
    if (!convert_text_arguments(kRunSignature, slots,
                                {&strategy_json, &config_json, &parquet_path, &version_id})) {
      return nullptr;
    }
    auto store = read_parquet_store(parquet_path, version_id);
    if (!store) return nullptr;
    auto inputs = read_run_inputs(strategy_json, config_json);
    if (!inputs) return nullptr;
    auto output = without_gil([&] {
      auto evaluator = kx_core::orchestrator::default_signal_evaluator();
      return kx_core::orchestrator::run(*evaluator, inputs->strategy, inputs->config, *store);
    });
    auto value = value_or_raise(std::move(output));
    if (!value) return nullptr;
    return new_backtest_result_object(std::move(*value));
  });
}

constexpr std::string_view kLoadParameters[] = {"config_json", "parquet_path", "version_id"};
constexpr Signature kLoadSignature{"load_parquet_as_aligned", "", kLoadParameters, 3};

PyObject* load_parquet_as_aligned(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    PyObject* slots[3];
    if (!extract_call_arguments(kLoadSignature, args, kwargs, slots)) return nullptr;
    std::string config_json, parquet_path, version_id;
    if (!convert_text_arguments(kLoadSignature, slots,
                                {&config_json, &parquet_path, &version_id})) {
      return nullptr;
    }
    // Other Python threads run while the file decodes.
    auto store = read_parquet_store(parquet_path, version_id, /*release_lock=*/true);
    if (!store) return nullptr;
    auto config = parsed_or_raise(kx_core::parse_json_backtest_config(config_json));
    if (!config) return nullptr;
    auto loaded =
        without_gil([&] { return kx_core::orchestrator::load_and_align(*config, *store); });
    auto value = value_or_raise(std::move(loaded));
    if (!value) return nullptr;
    return new_aligned_data_object(AlignedDataValue::from_loaded(std::move(*value)));
  });
}

}  // namespace

PyMethodDef run_with_parquet_method = {
    "run_with_parquet", as_method(run_with_parquet), METH_VARARGS | METH_KEYWORDS,
    "run_with_parquet(strategy_json, config_json, parquet_path, version_id)\n--\n\n"};
PyMethodDef load_parquet_as_aligned_method = {
    "load_parquet_as_aligned", as_method(load_parquet_as_aligned), METH_VARARGS | METH_KEYWORDS,
    "load_parquet_as_aligned(config_json, parquet_path, version_id)\n--\n\n"
    "Load a parquet file into AlignedData (no backtest, no DataStore needed).\n"
    "Use with `run_on_aligned()` to benchmark the engine without I/O."};

}  // namespace kx_python
