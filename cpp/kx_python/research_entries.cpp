// py_run_walk_forward, py_run_sweep_2d and py_run_stability: the parameter-research tools, each
// returning its result record as the plain data json.loads makes of its compact text.
#include <memory>
#include <optional>
#include <string>

#include "kx_core/config/backtest_config.h"
#include "kx_core/config/research_config.h"
#include "kx_python/arguments.h"
#include "kx_python/boundary.h"
#include "kx_python/datastore.h"
#include "kx_python/entry_points.h"
#include "kx_python/entry_support.h"
#include "kx_python/gil.h"
#include "kx_python/python_values.h"
#include "kx_research/sweeps/stability.h"
#include "kx_research/sweeps/sweep_2d.h"
#include "kx_research/walk_forward/walk_forward.h"
#include "kx_strategy/strategy_def.h"

namespace kx_python {

namespace {

// One tool: how its configuration text is read, the driver, and the writer of its result.
template <class Config, class Record>
struct ResearchTool {
  // Reads the tool's own text, the second argument of the call. A failed Result becomes a Python
  // error in run_research_tool, so the parser itself needs no Python calls.
  kx_common::Result<Config> (*parse_config)(std::string_view);
  // Called without the interpreter lock, so a driver must not touch Python objects. The references
  // it receives belong to the frame of run_research_tool and are valid only until the driver
  // returns.
  kx_common::Result<Record> (*driver)(const kx_strategy::CompiledStrategy&, const Config&,
                                      const kx_core::BacktestConfig&, const kx_data::StoreBackend&);
  void (*serialize)(std::string&, const Record&);
};

// Binds (strategy_json, <tool>_config_json, config_json, store), reads the three texts in that
// order, compiles the strategy, runs the tool without the interpreter lock and hands back
// json.loads of the compact result.
template <class Config, class Record>
PyObject* run_research_tool(const Signature& signature, const ResearchTool<Config, Record>& tool,
                            PyObject* args, PyObject* kwargs) {
  // Slots are read by position: 0 to 2 hold the texts and 3 holds the store. The parameter list of
  // each tool must keep that order, or a text would be read by the wrong parser.
  PyObject* slots[4];
  if (!extract_call_arguments(signature, args, kwargs, slots)) return nullptr;
  std::string strategy_json;
  std::string tool_json;
  std::string config_json;
  if (!convert_text_arguments(signature, slots, {&strategy_json, &tool_json, &config_json})) {
    return nullptr;
  }
  auto store = DataStoreClass::extract_argument(slots[3], "store");
  if (!store) return nullptr;

  auto definition = parsed_or_raise(kx_strategy::parse_json_strategy_def(strategy_json));
  if (!definition) return nullptr;
  auto tool_config = parsed_or_raise(tool.parse_config(tool_json));
  if (!tool_config) return nullptr;
  auto config = parsed_or_raise(kx_core::parse_json_backtest_config(config_json));
  if (!config) return nullptr;
  // Compiling waits until all three texts have parsed. A strategy that parses but does not compile
  // is thus reported only when both configurations are well formed.
  auto strategy = compile_or_raise(*definition);
  if (!strategy) return nullptr;
  // Our own reference keeps the store alive while the lock is released.
  std::shared_ptr<const kx_data::StoreBackend> backend = (*store)->store;

  // The inputs are captured by reference, which works because they live in this frame until the
  // call is over. The outcome stays a plain Result here, as setting a Python error needs the lock.
  auto outcome =
      without_gil([&] { return tool.driver(*strategy, *tool_config, *config, *backend); });
  auto record = value_or_raise(std::move(outcome));
  if (!record) return nullptr;
  // release hands the new reference to the interpreter. When the conversion fails there is no
  // object to hand over, and the caller gets nullptr with the error set.
  return serialized_json_loads(tool.serialize, *record).release();
}

// Only the second name differs between the three tools. It is the keyword a Python caller uses, so
// wf_config_json=... lands in slot 1 just as a second positional argument does.
constexpr std::string_view kWalkForwardParameters[] = {"strategy_json", "wf_config_json",
                                                       "config_json", "store"};
// All four parameters are required, which matches the four slots of run_research_tool.
constexpr Signature kWalkForwardSignature{"py_run_walk_forward", "", kWalkForwardParameters, 4};
// The template arguments tie the three functions together: a parser, driver or writer with another
// configuration or record type does not compile here.
constexpr ResearchTool<kx_core::WalkForwardConfig, kx_research::WalkForwardResult> kWalkForward{
    &kx_core::parse_json_walk_forward_config, &kx_research::walk_forward,
    &kx_research::walk_forward_result_to_json};

constexpr std::string_view kSweepParameters[] = {"strategy_json", "sweep_config_json",
                                                 "config_json", "store"};
constexpr Signature kSweepSignature{"py_run_sweep_2d", "", kSweepParameters, 4};
constexpr ResearchTool<kx_core::Sweep2dConfig, kx_research::Sweep2dResult> kSweep2d{
    &kx_core::parse_json_sweep2d_config, &kx_research::sweep_2d,
    &kx_research::sweep_2d_result_serialize};

constexpr std::string_view kStabilityParameters[] = {"strategy_json", "stability_config_json",
                                                     "config_json", "store"};
constexpr Signature kStabilitySignature{"py_run_stability", "", kStabilityParameters, 4};
constexpr ResearchTool<kx_core::StabilityConfig, kx_research::StabilityResult> kStability{
    &kx_core::parse_json_stability_config, &kx_research::stability,
    &kx_research::stability_result_serialize};

// guarded encloses the whole call, so an internal panic is caught here instead of unwinding into
// the interpreter's C code.
PyObject* py_run_walk_forward(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    return run_research_tool(kWalkForwardSignature, kWalkForward, args, kwargs);
  });
}

PyObject* py_run_sweep_2d(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    return run_research_tool(kSweepSignature, kSweep2d, args, kwargs);
  });
}

PyObject* py_run_stability(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    return run_research_tool(kStabilitySignature, kStability, args, kwargs);
  });
}

}  // namespace

// The record has static storage because the Python function made from it keeps pointing to it.
// METH_KEYWORDS makes the interpreter pass the third argument, kwargs. CPython takes the docstring
// up to the "--" line as the call signature shown by introspection, so it must agree with the
// parameter names above.
PyMethodDef py_run_walk_forward_method = {
    "py_run_walk_forward", as_method(py_run_walk_forward), METH_VARARGS | METH_KEYWORDS,
    "py_run_walk_forward(strategy_json, wf_config_json, config_json, store)\n--\n\n"};

PyMethodDef py_run_sweep_2d_method = {
    "py_run_sweep_2d", as_method(py_run_sweep_2d), METH_VARARGS | METH_KEYWORDS,
    "py_run_sweep_2d(strategy_json, sweep_config_json, config_json, store)\n--\n\n"};

PyMethodDef py_run_stability_method = {
    "py_run_stability", as_method(py_run_stability), METH_VARARGS | METH_KEYWORDS,
    "py_run_stability(strategy_json, stability_config_json, config_json, store)\n--\n\n"};

}  // namespace kx_python
