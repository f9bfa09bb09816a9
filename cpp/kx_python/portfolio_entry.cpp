// run_portfolio: several strategies run as one portfolio on a single load of the data.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "kx_core/config/portfolio_config.h"
#include "kx_core/portfolio/portfolio_runner.h"
#include "kx_python/arguments.h"
#include "kx_python/backtest_result.h"
#include "kx_python/boundary.h"
#include "kx_python/datastore.h"
#include "kx_python/entry_points.h"
#include "kx_python/entry_support.h"
#include "kx_python/gil.h"
#include "kx_python/python_values.h"

namespace kx_python {

namespace {

namespace portfolio_runner = kx_core::portfolio_runner;

constexpr std::string_view kParameters[] = {"portfolio_json", "config_json", "store"};
constexpr Signature kSignature{"run_portfolio", "", kParameters, 3};

// Reads and compiles every slot in order; the first failure stops before later slots are read.
std::optional<portfolio_runner::PortfolioInput> read_portfolio_input(
    kx_core::PortfolioJson portfolio) {
  // Slots keep the order of the JSON. Nothing is raised here: nullopt relies on the failed compile
  // step having set the Python error, because run_portfolio just returns nullptr on it.
  portfolio_runner::PortfolioInput input;
  for (const kx_core::StrategySlotJson& slot : portfolio.strategies) {
    auto strategy = parse_and_compile_strategy(slot.strategy_json);
    if (!strategy) return std::nullopt;
    input.slots.push_back({slot.name, std::move(*strategy), slot.weight});
  }
  input.risk_rules = std::move(portfolio.risk_rules);
  input.rebalance = std::move(portfolio.rebalance);
  return input;
}

// PyList_Append takes a reference of its own, so each item's local one is dropped at the end of
// its turn. An empty vector gives an empty list, and a failure part way releases the partly filled
// list.
PyRef float_list(const std::vector<double>& values) {
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return {};
  for (const double value : values) {
    PyRef item = PyRef::steal(PyFloat_FromDouble(value));
    if (!item || PyList_Append(list.get(), item.get()) != 0) return {};
  }
  return list;
}

PyRef summary_dict(const portfolio_runner::SlotSummary& summary) {
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return {};
  PyObject* target = dict.get();
  // The chain stops at the first failed store, so no further Python object is created while an
  // exception is pending. Each released value is consumed by dict_set_str_object even when the
  // store fails, and a value that could not be created arrives as null and ends the chain too.
  if (!dict_set_str_object(target, "name", new_str(summary.name).release()) ||
      !dict_set_str_int(target, "trade_count", summary.trade_count) ||
      !dict_set_str_object(target, "final_capital", PyFloat_FromDouble(summary.final_capital)) ||
      !dict_set_str_object(target, "killed", PyBool_FromLong(summary.killed ? 1 : 0)) ||
      !dict_set_str_object(target, "equity_curve", float_list(summary.equity_curve).release())) {
    return {};
  }
  return dict;
}

// One dict per event, with the keys "rule" and "action", in the order of the vector. A run without
// events gives an empty list.
PyRef risk_event_list(const std::vector<portfolio_runner::RiskEvent>& events) {
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return {};
  for (const portfolio_runner::RiskEvent& event : events) {
    PyRef dict = PyRef::steal(PyDict_New());
    if (!dict || !dict_set_str_object(dict.get(), "rule", new_str(event.rule).release()) ||
        !dict_set_str_object(dict.get(), "action", new_str(event.action).release()) ||
        PyList_Append(list.get(), dict.get()) != 0) {
      return {};
    }
  }
  return list;
}

// The per-slot summaries by name, then "_risk_events" (which shadows a slot of that name).
PyRef result_dict(const portfolio_runner::PortfolioResult& result) {
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return {};
  for (const auto& [name, summary] : result.summaries) {
    // Keys appear in the order the summaries are iterated, and a repeated name would replace the
    // earlier entry.
    if (!dict_set_str_object(dict.get(), name, summary_dict(summary).release())) return {};
  }
  if (!dict_set_str_object(dict.get(), "_risk_events",
                           risk_event_list(result.risk_events).release())) {
    return {};
  }
  return dict;
}

// Inputs are checked in a fixed order: arguments, store, portfolio JSON, config JSON, then the
// strategies inside the portfolio. With both a bad config and a strategy that does not compile,
// the config error is the one reported.
PyObject* run_portfolio(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    PyObject* slots[3];
    if (!extract_call_arguments(kSignature, args, kwargs, slots)) return nullptr;
    std::string portfolio_json;
    std::string config_json;
    // Just two targets for three slots: the last slot holds the store object, which is extracted
    // separately below.
    if (!convert_text_arguments(kSignature, slots, {&portfolio_json, &config_json})) {
      return nullptr;
    }
    // This borrow lasts until the lambda returns, so the object's borrow count stays raised for
    // the whole run.
    auto store = DataStoreClass::extract_argument(slots[2], "store");
    if (!store) return nullptr;
    auto portfolio = parsed_or_raise(kx_core::parse_json_portfolio_json(portfolio_json));
    if (!portfolio) return nullptr;
    auto config = parsed_or_raise(kx_core::parse_json_backtest_config(config_json));
    if (!config) return nullptr;
    auto input = read_portfolio_input(std::move(*portfolio));
    if (!input) return nullptr;
    // A shared pointer of its own lets the run reach the backend without going through the Python
    // object while the lock is released.
    std::shared_ptr<const kx_data::StoreBackend> backend = (*store)->store;
    // The slots' threads log through the bridge, which takes the lock: it must be free.
    auto output = without_gil(
        [&] { return portfolio_runner::run_portfolio(*input, *config, *backend); });
    // Runs after without_gil has returned, since raising an exception needs the interpreter lock.
    auto result = value_or_raise(std::move(output));
    if (!result) return nullptr;
    // Built before the combined result is moved out below; if it fails, no result object is made.
    PyRef dict = result_dict(*result);
    if (!dict) return nullptr;
    // pair_to_tuple takes over both references, so the dict is released even when creating the
    // result object fails and passes null.
    return pair_to_tuple(new_backtest_result_object(std::move(result->combined)), dict.release())
        .release();
  });
}

}  // namespace

// The docstring's first line, up to the "--" marker, is what the interpreter exposes as the text
// signature; keep it in step with kParameters.
PyMethodDef run_portfolio_method = {
    "run_portfolio", as_method(run_portfolio), METH_VARARGS | METH_KEYWORDS,
    "run_portfolio(portfolio_json, config_json, store)\n--\n\n"
    "Run a portfolio backtest with multiple strategies."};

}  // namespace kx_python
